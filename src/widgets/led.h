#pragma once
// A drawn on/off lamp with a caption beside it, for the views' rows of inputs, outputs, alarms.
#include <QColor>
#include <QFont>
#include <QWidget>

class TLed : public QWidget {
    Q_OBJECT
  public:
    enum TCaptionAlignment { caLeft, caRight, caTop, caBottom };
    enum TBorderStyle { bsRaised, bsLowered };
    enum TLedShape { lsRect, lsRndRect, lsRound };

    explicit TLed(QWidget* parent = nullptr);

    TCaptionAlignment Alignment() const { return alignment_; }
    void SetAlignment(TCaptionAlignment a);
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle b);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& c);
    bool Ctl3D() const { return ctl3d_; }
    void SetCtl3D(bool v);
    QFont LedFont() const { return font_; }
    void SetLedFont(const QFont& f); // copies the attributes
    int LedHeight() const { return ledHeight_; }
    void SetLedHeight(int h);
    int LedWidth() const { return ledWidth_; }
    void SetLedWidth(int w);
    bool LedOn() const { return ledOn_; }
    void SetLedOn(bool on);
    TLedShape LedShape() const { return shape_; }
    void SetLedShape(TLedShape s);
    int Margin() const { return margin_; }
    void SetMargin(int m);
    QColor OnColor() const { return onColor_; }
    void SetOnColor(const QColor& c); // also turns OffColor black and PhongOffColor to c
    QColor OffColor() const { return offColor_; }
    void SetOffColor(const QColor& c);
    QColor PhongOffColor() const { return phongOffColor_; }
    void SetPhongOffColor(const QColor& c);

    // Where paint puts the lamp (right/bottom exclusive) and the caption, for the current size.
    QRect LampRect() const;
    QRect CaptionRect() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void setLedSize(int index, int value);
    void setColor(int index, const QColor& c);

    TCaptionAlignment alignment_ = caRight;
    TBorderStyle borderStyle_ = bsRaised;
    QString caption_ = QStringLiteral("Led");
    bool ctl3d_ = true;
    QFont font_;
    int ledHeight_ = 15;
    int ledWidth_ = 15;
    bool ledOn_ = false;
    TLedShape shape_ = lsRound;
    int margin_ = 3;
    QColor onColor_{255, 0, 0};
    QColor offColor_{128, 0, 0};
    QColor phongOffColor_{0, 0, 0};
};
