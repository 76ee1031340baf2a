#pragma once
// The Serialization view: reads and writes the device's serial number, customer, production
// date and note, and keeps the serialization log from which the next serial number comes.
#include "widgets/deviceview.h"
#include "widgets/fitfontsize.h"

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class SerialLogSession;

struct SerializzazioneLayoutInput {
    int W = 0, H = 0;
    QString DataProduzioneCaption; // decides the fields' font with the note sample
    QString CreaFileCaption;       // decides the buttons' font
    FontFitter Fit;
};

struct SerializzazioneLayout {
    QRect TipoQlm, ErrorComunicaz, FileSerializzazione, ParametriGB;
    QRect ReadSerializBtn, WriteSerializBtn, ServerSerialCB, CreaFileSerBtn, ReadFileSerBtn, LabelBtn,
        CloseBtn;
    // Inside ParametriGB.
    QRect LabelCliente, EditCliente, LabelSerialNumber, EditSerialNumber, LabelDataProduzione, EditGiorno,
        EditMese, EditAnno, OggiBtn, LabelNote, EditNote;
    int FieldFont = 8, ButtonFont = 8;
};

SerializzazioneLayout ComputeSerializzazioneLayout(const SerializzazioneLayoutInput& in);

class TSerializzazioneFrm : public TDeviceViewFrm {
    Q_OBJECT
  public:
    explicit TSerializzazioneFrm(QWidget* parent = nullptr);

    void ApplyCaptions();
    void CollectSerialization();
    void ShowSerialization();
    void ReadSerializBtnClick();
    void WriteSerializBtnClick();
    void OggiBtnClick();
    void CreaFileSerBtnClick();
    void ReadFileSerBtnClick();
    // The label of the serialization the device holds, to the printer of the label options or,
    // when they name none, to a PDF chosen in a dialog.
    void LabelBtnClick();
    void FormResize() override;

    // The log in use; kept across showings, emptied by the main window before the Tester and
    // the commissioning test. Closed, the view does nothing: its next opening starts afresh.
    QString SerializationFilePath;
    bool FileLoadPending = false;

    QLabel* LabelFileSerializzazione;
    QLabel *LabelCliente, *LabelSerialNumber, *LabelDataProduzione, *LabelNote;
    QGroupBox* ParametriGB;
    QComboBox* EditCliente;
    QSpinBox *EditSerialNumber, *EditGiorno, *EditMese, *EditAnno;
    QLineEdit* EditNote;
    QPushButton *OggiBtn, *ReadSerializBtn, *WriteSerializBtn, *CreaFileSerBtn, *ReadFileSerBtn, *LabelBtn,
        *CloseBtn;
    // Beside the file: the next number from the line server; shown only when one is configured.
    QCheckBox* ServerSerialCB;

  protected:
    void FormShow() override;
    // Applies the log's NEXT row once the device is identified.
    void MonitorFrameRefresh() override;
    void LinkLostRefresh() override;

  private:
    // `typed`: the number in the field is the technician's, not the NEXT row's.
    void writeFromLog(const QString& note, bool typed);
    // The write with a number from the line server instead of the file's; `shown` was confirmed.
    void writeFromServer(const QString& note, int32_t shown);
    // A typed number the log has given or that lies below its NEXT row is refused, with the reason.
    bool typedNumberFree(const SerialLogSession& log, int32_t serial);
    // The number this showing last gave a device (spent, whether confirmed or not).
    void wrote(int32_t serial);
    // After a confirmed write: the success message, then the device's label unless the label
    // options turn that off.
    void confirmed();
    void makeDeviceLabel(uint8_t deviceType, int32_t serial, int customer);
    std::optional<int32_t> lastWritten_;
    // The number the view last showed from the log's NEXT row.
    std::optional<int32_t> nextShown_;
    QString serverConnInfo_;
    // The file label, then either the model name or the link-lost label; false when lost.
    bool showHeader();
    void showFileLabel();
    void setDataVisible(bool visible);
};
