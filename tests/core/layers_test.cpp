// The layers of the tree, checked on every #include of src/ and sim/: a folder includes its own
// headers and those of the folders below it, never one above; a window of views/ reaches another
// only through the navigator, never by including it; the programs' folders come last. The same
// order holds for the libraries each folder's CMakeLists.txt links.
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

// The folder a library of ours is built from; the two gatherings stand for their top folder.
QString FolderOf(const QString& library) {
    if (library == QLatin1String("qlm_base")) return QStringLiteral("core");
    if (library == QLatin1String("qlm_core")) return QStringLiteral("line");
    if (library == QLatin1String("qlm_gui")) return QStringLiteral("shell");
    return library.mid(4);
}

struct Link {
    QString folder;  // whose library links
    QString library; // what it links
};

// What each folder's own library links, read from its CMakeLists.txt.
std::vector<Link> Links(const QDir& root) {
    static const QRegularExpression call(QStringLiteral(R"(target_link_libraries\(\s*(\S+)([^)]*)\))"));
    static const QRegularExpression ours(QStringLiteral(R"(\bqlm_\w+)"));
    std::vector<Link> out;
    for (const QString& folder : kLayers + QStringList{QStringLiteral("cli")}) {
        QFile f(root.filePath(QStringLiteral("src/%1/CMakeLists.txt").arg(folder)));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch c = m.next();
            if (FolderOf(c.captured(1)) != folder) continue; // a program or module beside the library
            for (auto l = ours.globalMatch(c.captured(2)); l.hasNext();)
                out.push_back({folder, l.next().captured(0)});
        }
    }
    return out;
}

// Why the link breaks the layers; empty when it keeps them. Libraries that are no folder's (the
// data files) are free to link.
QString BrokenLink(const Link& link) {
    const QString to = FolderOf(link.library);
    if (to == link.folder || Below(link.folder).contains(to)) return QString();
    if (!kLayers.contains(to) && to != QLatin1String("cli") && to != QLatin1String("sim")) return QString();
    return QStringLiteral("%1/ may not link %2").arg(link.folder, link.library);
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

TEST(Layers, EveryLibraryLinksDown) {
    const std::vector<Link> links = Links(QDir(QStringLiteral(QLM_SOURCE_DIR)));
    ASSERT_GT(links.size(), 20u) << "the folders' CMakeLists.txt were not found under " << QLM_SOURCE_DIR;
    QStringList broken;
    for (const Link& link : links)
        if (const QString why = BrokenLink(link); !why.isEmpty()) broken << why;
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

TEST(Layers, TheLinkRuleCatchesUpwardLinks) {
    struct Case {
        Link link;
        bool broken;
    };
    const Case cases[] = {
        {{"protocol", "qlm_station"}, true}, {{"core", "qlm_link"}, true},
        {{"views", "qlm_shell"}, true},      {{"cli", "qlm_gui"}, true},
        {{"cli", "qlm_widgets"}, true},      {{"link", "qlm_sim"}, true},
        {{"line", "qlm_report"}, true},      {{"records", "qlm_station"}, false},
        {{"link", "qlm_base"}, false},       {{"cli", "qlm_core"}, false},
        {{"report", "qlm_records"}, false},  {{"widgets", "qlm_report"}, false},
        {{"core", "qlm_data"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!BrokenLink(c.link).isEmpty(), c.broken)
            << c.link.folder.toStdString() << " " << c.link.library.toStdString();
}

} // namespace
