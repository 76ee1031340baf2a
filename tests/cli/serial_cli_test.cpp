// qlm-cli serial end to end: the real executable against the real qlm-sim on a pseudo-terminal,
// with the serialization log checked byte for byte.
#include "core/durablefile.h"
#include "core/jsonstring.h"
#include "files/customers.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

// Every log compared in this file starts with this header row. Rows end in CRLF.
const QByteArray kHeader = "Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione\r\n";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // An unreadable file gives a marker text, so comparing it with an expected log fails visibly
    // instead of matching an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A fatal assertion here returns only from Put. The calling test keeps running and reports the
    // later mismatch too.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Each test gets its own folder. log is only a path in it, and no file exists until a test writes
// one.
class SerialCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-cli")))) << "build qlm-cli first";
        ASSERT_TRUE(QFile::exists(BinPath(QStringLiteral("qlm-sim")))) << "build qlm-sim first";
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath(QStringLiteral("lotto.csv"));
    }
    // Any extra words are passed to qlm-sim on its command line.
    void StartSim(const QStringList& extra = {}) { ASSERT_TRUE(sim.Start(extra)); }
    ProcessResult Cli(const QStringList& command) {
        // --port names the simulator's link, and "serial" comes before the caller's subcommand and
        // options.
        return RunProgram(BinPath(QStringLiteral("qlm-cli")),
                          QStringList{QStringLiteral("--port"), sim.LinkPath(), QStringLiteral("serial")} +
                              command);
    }
    // On a port that does not exist: what is refused is refused before the device is needed.
    ProcessResult WithoutDevice(const QStringList& command) {
        // The port does not exist, so any command that reaches the device fails there. An exit of
        // 1 therefore proves the arguments were refused first.
        return RunProgram(
            BinPath(QStringLiteral("qlm-cli")),
            QStringList{QStringLiteral("--port"), QStringLiteral("/dev/qlm-none"), QStringLiteral("serial")} +
                command);
    }
    QString Read() {
        const ProcessResult r = Cli({QStringLiteral("read")});
        // read prints the device's serialization as one JSON line, which callers compare whole or
        // by prefix.
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return r.out;
    }

    SimProcess sim;
    QTemporaryDir dir;
    QString log;
};

TEST_F(SerialCliTest, WrittenValuesAreReadBack) {
    StartSim();
    // A freshly started simulator reads all zeros and an empty note.
    EXPECT_EQ(Read(), QStringLiteral(
                          "{\"serial\":0,\"customer\":0,\"day\":0,\"month\":0,\"year\":0,\"note\":\"\"}\n"));
    const ProcessResult w = Cli(
        {"write", "--serial", "1008", "--customer", "C", "--date", "05/03/25", "--note", "EMULATED DEVICE"});
    EXPECT_EQ(w.code, 0) << w.err.toStdString();
    EXPECT_EQ(w.out, QStringLiteral("{\"serial\":1008}\n"));
    EXPECT_EQ(Read(), QStringLiteral("{\"serial\":1008,\"customer\":2,\"day\":5,\"month\":3,\"year\":25,"
                                     "\"note\":\"EMULATED DEVICE\"}\n"));
}

TEST_F(SerialCliTest, ThreeWritesFromALogGrowItByThreeRows) {
    StartSim();
    // new-log writes the header and a NEXT row holding the first number to give.
    const ProcessResult n = Cli({"new-log", log, "--serial", "1000", "--customer", "2"});
    ASSERT_EQ(n.code, 0) << n.err.toStdString();
    EXPECT_EQ(n.out, QStringLiteral("{\"next\":1000,\"customer\":2}\n"));
    EXPECT_EQ(ReadAll(log), kHeader + "QLM M8,2,1000,,NEXT\r\n");

    const char* const notes[] = {"LOTTO 7", "A, \"quoted\" one", ""};
    // Each write from the log takes the NEXT row's number, turns that row into a row with the
    // quoted note and date, and appends a new NEXT row one higher. Three writes from 1000 give
    // rows 1000 to 1002 and NEXT 1003.
    for (int k = 0; k < 3; ++k) {
        const ProcessResult w = Cli({"write", "--file", log, "--date", "31/12/75", "--note", notes[k]});
        ASSERT_EQ(w.code, 0) << w.err.toStdString();
        EXPECT_EQ(w.out, QStringLiteral("{\"serial\":%1}\n").arg(1000 + k));
    }
    EXPECT_EQ(ReadAll(log), kHeader + "QLM M8,2,1000,\"LOTTO 7\",\"31/12/75\"\r\n"
                                      "QLM M8,2,1001,\"A, \"quoted\" one\",\"31/12/75\"\r\n"
                                      "QLM M8,2,1002,\"\",\"31/12/75\"\r\n"
                                      "QLM M8,2,1003,,NEXT\r\n");
    // The device holds the last write, 1002, with its empty note.
    EXPECT_EQ(Read(), QStringLiteral("{\"serial\":1002,\"customer\":2,\"day\":31,\"month\":12,\"year\":75,"
                                     "\"note\":\"\"}\n"));
}

TEST_F(SerialCliTest, AGivenCustomerGoesToTheDeviceTheRowAndTheNextRow) {
    StartSim();
    Put(log, kHeader + "QLM M8,2,40,,NEXT\r\n");
    // Customer M overrides the log's 2, and 12 goes to the device, the written row and the new
    // NEXT row.
    const ProcessResult w = Cli({"write", "--file", log, "--customer", "M", "--date", "01/02/30"});
    ASSERT_EQ(w.code, 0) << w.err.toStdString();
    EXPECT_EQ(ReadAll(log), kHeader + "QLM M8,12,40,\"\",\"01/02/30\"\r\nQLM M8,12,41,,NEXT\r\n");
    EXPECT_TRUE(Read().startsWith(QStringLiteral("{\"serial\":40,\"customer\":12,")));
}

TEST_F(SerialCliTest, ExistingLogIsReplacedOnlyWhenAsked) {
    StartSim();
    const QByteArray old = kHeader + "QLM M8,0,7,\"n\",\"05/03/25\"\r\nQLM M8,0,8,,NEXT\r\n";
    Put(log, old);
    // An existing log is refused with code 2 and its path named, and the file stays as it was.
    // --overwrite replaces it with the header and a NEXT row.
    const ProcessResult refused = Cli({"new-log", log, "--serial", "1", "--customer", "0"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains(log)) << refused.err.toStdString();
    EXPECT_EQ(ReadAll(log), old);
    const ProcessResult replaced = Cli({"new-log", log, "--serial", "1", "--customer", "0", "--overwrite"});
    EXPECT_EQ(replaced.code, 0) << replaced.err.toStdString();
    EXPECT_EQ(ReadAll(log), kHeader + "QLM M8,0,1,,NEXT\r\n");
}

TEST_F(SerialCliTest, LogOfAnotherModelIsRefusedAndNothingIsSent) {
    StartSim();
    // Serial 5 is written directly first, so a later read shows whether the refused write touched
    // the device.
    ASSERT_EQ(Cli({"write", "--serial", "5", "--customer", "1", "--date", "05/03/25"}).code, 0);
    const QByteArray other = kHeader + "QLM M7,1,50,,NEXT\r\n";
    Put(log, other);
    // The log's model is M7, while the logs new-log makes on this simulator name M8. The write is
    // refused with code 2.
    const ProcessResult w = Cli({"write", "--file", log, "--date", "06/03/25"});
    EXPECT_EQ(w.code, 2);
    EXPECT_TRUE(w.out.isEmpty());
    EXPECT_TRUE(w.err.contains(QStringLiteral("does not match"))) << w.err.toStdString();
    EXPECT_EQ(ReadAll(log), other);
    // The device still holds serial 5 from the direct write.
    EXPECT_TRUE(Read().startsWith(QStringLiteral("{\"serial\":5,\"customer\":1,\"day\":5,")));
}

// A log that cannot take the row is refused before the device is written.
TEST_F(SerialCliTest, ALogThatCannotTakeTheRowIsRefusedBeforeTheDeviceIsWritten) {
    StartSim();
    // Serial 5 is written directly first, as above.
    ASSERT_EQ(Cli({"write", "--serial", "5", "--customer", "1", "--date", "05/03/25"}).code, 0);
    // A row below the NEXT row would be lost by the update.
    const QByteArray content = kHeader + "QLM M8,3,77,,NEXT\r\nQLM M8,3,70,\"x\",\"05/03/25\"\r\n";
    Put(log, content);
    const ProcessResult w = Cli({"write", "--file", log, "--date", "05/03/25"});
    EXPECT_EQ(w.code, 2);
    EXPECT_TRUE(w.err.contains(QStringLiteral("nothing was written to the device"))) << w.err.toStdString();
    EXPECT_TRUE(w.err.contains(QStringLiteral("line 3"))) << w.err.toStdString();
    EXPECT_EQ(ReadAll(log), content);
    // The device keeps serial 5, as the error message promises.
    EXPECT_TRUE(Read().startsWith(QStringLiteral("{\"serial\":5,")));
}

// Two benches writing from one log at the same moment: every device gets a number of its own.
TEST_F(SerialCliTest, TwoBenchesRacingOnOneLogNeverShareANumber) {
    // Two simulators stand for two benches, and both write from the same log.
    SimProcess benches[2];
    for (SimProcess& b : benches) ASSERT_TRUE(b.Start());
    Put(log, kHeader + "QLM M8,2,100,,NEXT\r\n");
    constexpr int kRounds = 8;
    QSet<QString> serials;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Both writers start before either is waited for, so they contend for the log in every
        // round.
        QProcess writers[2];
        for (int b = 0; b < 2; ++b)
            writers[b].start(BinPath(QStringLiteral("qlm-cli")),
                             {"--port", benches[b].LinkPath(), "serial", "write", "--file", log, "--date",
                              "05/03/25", "--note", QStringLiteral("BENCH %1").arg(b)});
        for (QProcess& w : writers) {
            ASSERT_TRUE(w.waitForFinished(60000));
            EXPECT_EQ(w.exitCode(), 0) << w.readAllStandardError().toStdString();
        }
        // Each device read back, the two at once.
        QProcess readers[2];
        for (int b = 0; b < 2; ++b)
            readers[b].start(BinPath(QStringLiteral("qlm-cli")),
                             {"--port", benches[b].LinkPath(), "serial", "read"});
        for (QProcess& r : readers) {
            ASSERT_TRUE(r.waitForFinished(60000));
            ASSERT_EQ(r.exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(r.exitCode(), 0) << r.readAllStandardError().toStdString();
            const QString serial =
                QString::fromUtf8(r.readAllStandardOutput()).section(QLatin1Char(','), 0, 0);
            EXPECT_FALSE(serials.contains(serial)) << serial.toStdString() << " on two devices";
            serials.insert(serial);
        }
    }
    // Eight rounds of two writes must give 16 distinct numbers, 100 to 115.
    EXPECT_EQ(serials.size(), 2 * kRounds);
    const QByteArray content = ReadAll(log);
    EXPECT_EQ(content.count("\"BENCH "), 2 * kRounds) << content.constData();
    // 100 + 16 = 116 is left in the NEXT row, and no row is lost or duplicated.
    EXPECT_TRUE(content.endsWith("QLM M8,2,116,,NEXT\r\n")) << content.constData();
}

// Past the file-size limit (a full disk) the number cannot be spent: the write fails with its
// reason before the device is touched, the program does not die of the signal, and the log and its
// folder stay as they were.
TEST_F(SerialCliTest, AWritePastTheFileSizeLimitFailsWithItsReason) {
    StartSim();
    ASSERT_EQ(Cli({"write", "--serial", "5", "--customer", "1", "--date", "05/03/25"}).code, 0);
    QByteArray content = kHeader;
    for (int s = 1; s <= 100; ++s) content += "QLM M8,0," + QByteArray::number(s) + ",\"n\",\"05/03/25\"\r\n";
    content += "QLM M8,0,101,,NEXT\r\n";
    Put(log, content);
    // The log may grow by only 8 bytes, fewer than the new row and NEXT row need, so writing them
    // fails with EFBIG.
    const rlim_t limit = rlim_t(content.size() + 8);
    QProcess cli;
    // This runs in the child before qlm-cli starts. SIGXFSZ is restored to its default, which
    // would terminate the program, and the size limit is set. The NormalExit check below then
    // shows the program handles the signal itself.
    cli.setChildProcessModifier([limit] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit l{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &l);
    });
    cli.start(BinPath(QStringLiteral("qlm-cli")),
              {"--port", sim.LinkPath(), "serial", "write", "--file", log, "--date", "05/03/25"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("nothing was written to the device"))) << err.toStdString();
    EXPECT_EQ(ReadAll(log), content);
    // The folder must hold only the log. No temporary or hidden file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"lotto.csv"});
    EXPECT_TRUE(Read().startsWith(QStringLiteral("{\"serial\":5,")));
}

TEST_F(SerialCliTest, ModelsWithoutSerializationAreRefused) {
    // Both models answer read with exit code 3 and a message saying they have no serialization.
    for (const char* model : {"3", "6"}) {
        SCOPED_TRACE(model);
        SimProcess other;
        ASSERT_TRUE(other.Start({QStringLiteral("--model"), QString::fromLatin1(model)}));
        const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                           {QStringLiteral("--port"), other.LinkPath(), "serial", "read"});
        EXPECT_EQ(r.code, 3);
        EXPECT_TRUE(r.err.contains(QStringLiteral("no serialization"))) << r.err.toStdString();
    }
}

// Found before the port is opened: the port given does not exist.
TEST_F(SerialCliTest, BadValuesAreUsageErrorsBeforeTheDeviceIsTouched) {
    // The rejected inputs are: dates with day 32, day 00, month 13, years 24 and 76 (25 and 75 are
    // accepted elsewhere) or dashes; a 22-character note; a line break; customers 13 and N; a
    // serial of 2^31; a missing serial or customer; --file together with --serial; a PDF together
    // with a printer; an empty PDF name; new-log without a customer; read with an extra word; an
    // unknown command; and no command.
    const std::vector<QStringList> cases = {
        {"write", "--serial", "1", "--customer", "0", "--date", "32/01/25"},
        {"write", "--serial", "1", "--customer", "0", "--date", "00/01/25"},
        {"write", "--serial", "1", "--customer", "0", "--date", "01/13/25"},
        {"write", "--serial", "1", "--customer", "0", "--date", "01/01/24"},
        {"write", "--serial", "1", "--customer", "0", "--date", "01/01/76"},
        {"write", "--serial", "1", "--customer", "0", "--date", "1-1-25"},
        {"write", "--serial", "1", "--customer", "0", "--note", "1234567890123456789012"},
        {"write", "--serial", "1", "--customer", "0", "--note", "line\nbreak"},
        {"write", "--serial", "1", "--customer", "13"},
        {"write", "--serial", "1", "--customer", "N"},
        {"write", "--serial", "2147483648", "--customer", "0"},
        {"write", "--serial", "1"},
        {"write", "--customer", "0"},
        {"write", "--serial", "1", "--customer", "0", "--file", "x.csv"},
        {"write", "--serial", "1", "--customer", "0", "--label-pdf", "l.pdf", "--label-printer", "P"},
        {"write", "--serial", "1", "--customer", "0", "--label-pdf", ""},
        {"new-log", "x.csv", "--serial", "1"},
        {"read", "extra"},
        {"frobnicate"},
        {},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = WithoutDevice(args);
        // Exit 1, nothing on stdout and a reason on stderr for every case.
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// 0 reads as "not serialized" in notes and records: no way of giving it, and the range is named.
TEST_F(SerialCliTest, SerialNumbersOutsideTheDevicesRangeAreRefusedNamingIt) {
    const std::vector<QStringList> cases = {
        {"write", "--serial", "0", "--customer", "0"},
        {"write", "--serial", "-7", "--customer", "0"},
        {"write", "--serial", "2147483648", "--customer", "0"},
        {"new-log", "x.csv", "--serial", "0", "--customer", "0"},
        {"set-next", "--model", "8", "--serial", "0"},
        {"set-next", "--model", "8", "--serial", "2147483648"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult r = WithoutDevice(args);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        // Each message must name the accepted range, 1 to 2^31 − 1.
        EXPECT_TRUE(r.err.contains(QLatin1String("1..2147483647"))) << r.err.toStdString();
    }
    // A log whose NEXT row wrapped round past the last number gives nothing.
    StartSim();
    // -2147483648 is what a 32-bit number one past 2147483647 wraps round to.
    ASSERT_TRUE(WriteFileDurably(log, "Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione\r\n"
                                      "QLM M8,0,-2147483648,,NEXT\r\n"));
    const ProcessResult w = Cli({"write", "--file", log, "--date", "05/03/25"});
    EXPECT_EQ(w.code, 2) << w.err.toStdString();
    EXPECT_TRUE(w.err.contains(QLatin1String("no serial numbers left"))) << w.err.toStdString();
    // The refused write leaves the freshly started device at all zeros.
    EXPECT_EQ(Read(), QStringLiteral(
                          "{\"serial\":0,\"customer\":0,\"day\":0,\"month\":0,\"year\":0,\"note\":\"\"}\n"));
}

TEST_F(SerialCliTest, NoteOfTwentyOneCharactersIsAccepted) {
    StartSim();
    // 21 characters are accepted, while the 22-character note is refused above.
    const ProcessResult w = Cli({"write", "--serial", "9", "--customer", "0", "--date", "05/03/25", "--note",
                                 "123456789012345678901"});
    EXPECT_EQ(w.code, 0) << w.err.toStdString();
    EXPECT_TRUE(Read().endsWith(QStringLiteral("\"note\":\"123456789012345678901\"}\n")));
}

TEST_F(SerialCliTest, MissingLogIsAFileErrorBeforeTheDeviceIsTouched) {
    // The log file was never created, and the port does not exist. Exit 2 naming the log shows the
    // file is checked before the port is opened.
    const ProcessResult r = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                       {"--port", "/dev/qlm-none", "serial", "write", "--file", log});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains(log)) << r.err.toStdString();
}

class SerialLabelCliTest : public SerialCliTest {
  protected:
    void SetUp() override {
        SerialCliTest::SetUp();
        // label.cfg is written into this folder, which Run passes through QLM_SETTINGS_DIR.
        settings = dir.filePath(QStringLiteral("settings"));
        ASSERT_TRUE(QDir().mkpath(settings));
        pdf = dir.filePath(QStringLiteral("label.pdf"));
    }
    void Options(const QByteArray& text) { Put(settings + QStringLiteral("/label.cfg"), text); }
    // qlm-cli with its own settings folder (label.cfg), on the simulator when one runs.
    ProcessResult Run(const QStringList& command) {
        // LinkPath is empty when no simulator was started, and the command then gets the port that
        // does not exist.
        const QString port = sim.LinkPath().isEmpty() ? QStringLiteral("/dev/qlm-none") : sim.LinkPath();
        return RunProgram(BinPath(QStringLiteral("qlm-cli")),
                          QStringList{QStringLiteral("--port"), port, QStringLiteral("serial")} + command,
                          {{QStringLiteral("QLM_SETTINGS_DIR"), settings}});
    }
    // The files a command left beside the settings folder.
    QStringList Left() const {
        // After a failed label, only the settings folder may be left.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QString settings, pdf;
};

// On demand and without a device: the code holds model, serial number and customer as the
// command printed them, on a page of the size the label options give.
TEST_F(SerialLabelCliTest, ALabelOnDemandHoldsModelSerialAndCustomer) {
    if (const QString missing = MissingLabelTools(); !missing.isEmpty())
        QLM_MISSING("missing: " << missing.toStdString());
    // 113 × 170 pt is 40 × 60 mm at 72 pt per 25.4 mm, which is what the pdfinfo check below
    // expects.
    Options("width=40\nheight=60\nlayout=stacked\n");
    const ProcessResult r =
        Run({"label", "--model", "8", "--serial", "1234", "--customer", "B", "--pdf", pdf});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The payload is model, serial, customer letter and the name of customer table entry 1, joined
    // by ";".
    const QString payload = QStringLiteral("QLM M8;1234;B;") + CustomerTable()[1].Name;
    // JsonString gives the escaped JSON form, so the printed line can be compared whole.
    EXPECT_EQ(r.out, QStringLiteral("{\"label\":%1,\"pdf\":%2}\n").arg(JsonString(payload), JsonString(pdf)));
    QString why;
    EXPECT_EQ(ReadDataMatrix(pdf, &why), payload) << why.toStdString();
    const ProcessResult info = RunProgram(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.out.contains(
        QRegularExpression(QStringLiteral("Page size: +113(\\.[0-9]+)? x 170(\\.[0-9]+)? pts"))))
        << info.out.toStdString();
}

// What cannot be made is said in one line naming the file or printer, and nothing is left behind.
TEST_F(SerialLabelCliTest, ALabelThatCannotBeMadeSaysWhyAndLeavesNothing) {
    const QStringList device{"label", "--model", "8", "--serial", "1234"};
    const struct {
        const char* what;
        QByteArray options;
        QStringList args;
        int code;
        // named is the text the single error line must contain: the file, the quoted printer, or
        // the option or range at fault.
        QString named;
    } cases[] = {
        {"a PDF in a folder that is not there", "", device + QStringList{"--pdf", dir.filePath("none/l.pdf")},
         2, dir.filePath("none/l.pdf")},
        {"a printer that is not there", "", device + QStringList{"--printer", "qlm-no-such-printer"}, 2,
         "\"qlm-no-such-printer\""},
        {"the options' printer that is not there", "printer=qlm-gone\n", device, 2, "\"qlm-gone\""},
        {"no PDF, no printer given or set", "", device, 1, "--pdf FILE or --printer NAME"},
        {"a PDF and a printer", "", device + QStringList{"--pdf", pdf, "--printer", "P"}, 1, "not both"},
        {"model 10", "", {"label", "--model", "10", "--serial", "1", "--pdf", pdf}, 1, "1..9"},
        {"serial number 0", "", {"label", "--model", "8", "--serial", "0", "--pdf", pdf}, 1, "1..2147483647"},
        {"no serial number", "", {"label", "--model", "8", "--pdf", pdf}, 1, "--model and --serial"},
        {"customer N", "", device + QStringList{"--customer", "N", "--pdf", pdf}, 1, "N is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The options are rewritten for each case. An empty text leaves no printer set, and the
        // third case's printer comes only from the options.
        Options(c.options);
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // Qt's own warnings may come first.
        const QStringList said =
            r.err.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^qlm-cli: ")));
        ASSERT_EQ(said.size(), 1) << r.err.toStdString();
        EXPECT_TRUE(said[0].contains(c.named)) << r.err.toStdString();
        // No partial PDF or other file is left beside the settings folder.
        EXPECT_EQ(Left(), QStringList{"settings"});
    }
}

// The label of a write names the number the device confirmed; a write that fails makes none.
TEST_F(SerialLabelCliTest, AConfirmedWriteMakesItsLabelAndAFailedOneNone) {
    if (const QString missing = MissingLabelTools(); !missing.isEmpty())
        QLM_MISSING("missing: " << missing.toStdString());
    StartSim();
    // The log's next number is 1500 with customer 2, which the label shows as C.
    Put(log, kHeader + "QLM M8,2,1500,,NEXT\r\n");
    const ProcessResult w = Run({"write", "--file", log, "--date", "05/03/25", "--label-pdf", pdf});
    ASSERT_EQ(w.code, 0) << w.err.toStdString();
    const QString payload = QStringLiteral("QLM M8;1500;C;") + CustomerTable()[2].Name;
    // Two lines: the confirmed serial, then the label made from it.
    EXPECT_EQ(w.out, QStringLiteral("{\"serial\":1500}\n{\"label\":%1,\"pdf\":%2}\n")
                         .arg(JsonString(payload), JsonString(pdf)));
    QString why;
    EXPECT_EQ(ReadDataMatrix(pdf, &why), payload) << why.toStdString();

    SimProcess silent;
    // The silent simulator does not answer, so the write fails with code 3 and no label PDF is
    // made.
    ASSERT_TRUE(silent.Start({QStringLiteral("--silent")}));
    const QString none = dir.filePath(QStringLiteral("none.pdf"));
    const ProcessResult f = RunProgram(BinPath(QStringLiteral("qlm-cli")),
                                       {"--port", silent.LinkPath(), "serial", "write", "--serial", "1600",
                                        "--customer", "0", "--label-pdf", none},
                                       {{QStringLiteral("QLM_SETTINGS_DIR"), settings}});
    EXPECT_EQ(f.code, 3) << f.err.toStdString();
    EXPECT_FALSE(QFile::exists(none));
}

} // namespace
