// The notes archive's list query on 10 000 notes: the statement runs, every row is read and its
// four grid texts are made, as the archive view does when a filter changes.
// Goal: under 100 ms per listing (printed, not enforced).
#include "notes/archive.h"
#include "notes/dm.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kNotes = 10000;
TDm* notesDb = nullptr;

// Seeded in one transaction with the editor's insert statement; one save per note would spend
// the time on syncs.
bool Seed(TDm& dm) {
    QSqlDatabase db = dm.Connection();
    if (!db.transaction()) return false;
    {
        QSqlQuery q(db);
        if (!q.prepare(InsertNoteStatement())) return false;
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0, 0));
        for (int i = 0; i < kNotes; ++i) {
            q.bindValue(QStringLiteral(":tipoqlm"), QString::number(1 + i % 9));
            q.bindValue(QStringLiteral(":codicecliente"), QString::number(i % 14));
            q.bindValue(QStringLiteral(":serialnumber"), QString::number(1000 + (i * 7919) % 5000));
            q.bindValue(QStringLiteral(":datetime"), FormatNoteDateTime(start.addSecs(qint64(i) * 977)));
            for (int k = 1; k <= 8; ++k)
                q.bindValue(QStringLiteral(":contatore%1").arg(k), QString::number(k % 3 ? i * k : -1));
            q.bindValue(QStringLiteral(":titolo"),
                        QStringLiteral("Service visit %1: pump and valves checked").arg(i));
            q.bindValue(
                QStringLiteral(":nota"),
                QStringLiteral("Replaced the filter.\nCounters read before the reset.\nNote %1").arg(i));
            if (!q.exec()) return false;
        }
    }
    return db.commit();
}

void Listing(benchmark::State& state, const ArchiveFilters& filters) {
    const QString statement = BuildArchiveStatement(filters);
    std::vector<NoteRecord> rows;
    std::vector<ArchiveColumns> columns;
    for (auto _ : state) {
        QString error;
        if (!notesDb->ListNotes(statement, rows, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        columns.clear();
        for (const NoteRecord& n : rows) columns.push_back(ArchiveColumnsOf(n));
        benchmark::DoNotOptimize(columns.data());
    }
    state.counters["rows"] = double(rows.size());
    state.SetLabel("goal under 100 ms");
}

void BM_ArchiveEveryNoteByDate(benchmark::State& state) {
    ArchiveFilters f;
    f.Order = ArchiveOrder::DateTime;
    Listing(state, f);
}

void BM_ArchiveYearByCustomer(benchmark::State& state) {
    ArchiveFilters f = OpeningArchiveFilters(QDate(2025, 12, 31));
    f.Order = ArchiveOrder::CustomerSerialDate;
    Listing(state, f);
}

BENCHMARK(BM_ArchiveEveryNoteByDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveYearByCustomer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt loads the SQLite driver as a plugin, which needs the application object.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    TDm dm;
    QString error;
    if (!dir.isValid() || !dm.Open(dir.filePath(QStringLiteral("db.db")), &error) || !Seed(dm)) {
        std::fprintf(stderr, "cannot prepare the notes database: %s\n", qPrintable(error));
        return 1;
    }
    notesDb = &dm;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
