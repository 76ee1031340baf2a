// The layers of the tree, checked on every #include of src/ and sim/: a folder includes its own
// headers and those of the folders below it, never one above; a window of views/ reaches another
// only through the navigator, never by including it; the programs' folders come last.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The one order of the layers, lowest first. cli/ may use everything below the windows; sim/
// the device protocol only; shell/ is the windowed program and its main() starts sim/.
const QStringList kLayers = {"core",    "link", "protocol", "files",   "station", "notes",
                             "records", "line", "report",   "widgets", "views",   "shell"};

// The folders each program folder may include besides its own.
QStringList Below(const QString& folder) {
    if (folder == QLatin1String("cli")) return kLayers.mid(0, kLayers.indexOf("report") + 1);
    if (folder == QLatin1String("sim")) return kLayers.mid(0, kLayers.indexOf("protocol") + 1);
    const int at = kLayers.indexOf(folder);
    return at < 0 ? QStringList() : kLayers.mid(0, at);
}

struct Include {
    QString file;   // relative to the source folder
    QString folder; // of the file
    QString target; // the folder of the included header
    QString header; // its name
};

// Every quoted include of src/ and sim/, each with the folder it reaches: "dir/x.h" names it,
// "x.h" is the file's own folder or else sim/ (the programs that start the simulator).
std::vector<Include> Includes(const QDir& root) {
    static const QRegularExpression quoted(QStringLiteral(R"(^\s*#\s*include\s+"([^"]+)\")"));
    std::vector<Include> out;
    for (const QString& top : {QStringLiteral("src"), QStringLiteral("sim")}) {
        QDirIterator it(root.filePath(top), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString rel = root.relativeFilePath(path);
            const QString folder = top == QLatin1String("sim") ? top : rel.section(QLatin1Char('/'), 1, 1);
            for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
                const QRegularExpressionMatch m = quoted.match(line);
                if (!m.hasMatch()) continue;
                const QString name = m.captured(1);
                if (!name.endsWith(QLatin1String(".h"))) continue; // moc's output, made in the build
                Include inc{rel, folder, folder, name.section(QLatin1Char('/'), -1)};
                if (name.contains(QLatin1Char('/')))
                    inc.target = name.section(QLatin1Char('/'), 0, 0);
                else if (!QFileInfo::exists(QFileInfo(path).dir().filePath(name)))
                    inc.target = QStringLiteral("sim");
                out.push_back(inc);
            }
        }
    }
    return out;
}

// Why the include breaks the layers; empty when it keeps them.
QString Broken(const Include& inc) {
    if (inc.target == inc.folder) {
        // A window names no other window: they meet through the navigator.
        const QString own = QFileInfo(inc.file).completeBaseName();
        if (inc.folder == QLatin1String("views") && inc.header.endsWith(QLatin1String("frm.h")) &&
            inc.header != own + QLatin1String(".h"))
            return QStringLiteral("a window includes another window");
        return QString();
    }
    if (inc.target == QLatin1String("sim") && inc.file == QLatin1String("src/shell/main.cpp"))
        return QString();
    if (Below(inc.folder).contains(inc.target)) return QString();
    return QStringLiteral("%1/ may not include %2/").arg(inc.folder, inc.target);
}

TEST(Layers, EveryIncludePointsDown) {
    const QDir root(QStringLiteral(QLM_SOURCE_DIR));
    const std::vector<Include> includes = Includes(root);
    ASSERT_GT(includes.size(), 500u) << "the sources were not found under " << QLM_SOURCE_DIR;
    QStringList broken;
    for (const Include& inc : includes)
        if (const QString why = Broken(inc); !why.isEmpty())
            broken << QStringLiteral("%1: \"%2\": %3").arg(inc.file, inc.target + '/' + inc.header, why);
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

// The check itself, on includes that must fail and some that must pass.
TEST(Layers, TheRuleCatchesUpwardAndSidewaysIncludes) {
    struct Case {
        Include inc;
        bool broken;
    };
    const Case cases[] = {
        {{"src/protocol/parser.cpp", "protocol", "station", "identify.h"}, true},
        {{"src/core/paths.cpp", "core", "link", "channel.h"}, true},
        {{"src/views/collaudofrm.cpp", "views", "views", "recordsfrm.h"}, true},
        {{"src/widgets/led.cpp", "widgets", "views", "monitorfrm.h"}, true},
        {{"src/cli/cliapp.cpp", "cli", "widgets", "viewbase.h"}, true},
        {{"sim/device.cpp", "sim", "station", "identify.h"}, true},
        {{"src/line/outbox.cpp", "line", "sim", "simulator.h"}, true},
        {{"src/views/collaudofrm.cpp", "views", "views", "collaudofrm.h"}, false},
        {{"src/views/archivionotefrm.cpp", "views", "views", "noteslistmodel.h"}, false},
        {{"src/station/identify.cpp", "station", "protocol", "transactions.h"}, false},
        {{"src/cli/recordscmd.cpp", "cli", "records", "recordstore.h"}, false},
        {{"src/shell/main.cpp", "shell", "sim", "appdevice.h"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!Broken(c.inc).isEmpty(), c.broken)
            << c.inc.file.toStdString() << " " << c.inc.header.toStdString();
}

} // namespace
