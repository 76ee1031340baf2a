// The test records' listing on 100 000 records: the statement runs, every record is read and
// made into its JSON line, as `qlm-cli records list` does; and the list of one serial number.
// Goal: under one second for the whole listing (printed, not enforced).
#include "records/recordstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRecords = 100000;
RecordStore* store = nullptr;

// Seeded in one transaction on a connection of its own; one Begin per record would spend the
// time on syncs.
bool Seed(const QString& path) {
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
        db.setDatabaseName(path);
        if (!db.open() || !db.transaction()) return false;
        QSqlQuery q(db);
        ok = q.prepare(QStringLiteral(
            "INSERT INTO TestRecord (StationId, StationName, ProgramVersion, DeviceType, Model, "
            "SerialNumber, "
            "CustomerCode, SecondsPerOutput, PumpMode, StartedAt, EndedAt, Outcome, Message) VALUES "
            "('3f6d2a8e-5b1c-4e07-9a4f-1c2b3d4e5f60', 'LINEA-2', '25.7', :type, :model, :serial, 2, 3, 0, "
            ":started, :ended, :outcome, :msg)"));
        const QDateTime start(QDate(2025, 1, 1), QTime(8, 0, 0));
        for (int i = 0; ok && i < kRecords; ++i) {
            const int type = 1 + i % 9;
            q.bindValue(QStringLiteral(":type"), type);
            q.bindValue(QStringLiteral(":model"), QStringLiteral("QLM M%1").arg(type));
            q.bindValue(QStringLiteral(":serial"), 1000 + i);
            q.bindValue(QStringLiteral(":started"), IsoWithOffset(start.addSecs(qint64(i) * 300)));
            q.bindValue(QStringLiteral(":ended"), IsoWithOffset(start.addSecs(qint64(i) * 300 + 60)));
            const bool pass = i % 10 != 0;
            q.bindValue(QStringLiteral(":outcome"), pass ? QStringLiteral("pass") : QStringLiteral("fail"));
            q.bindValue(QStringLiteral(":msg"),
                        pass ? QStringLiteral("") : QStringLiteral("the device did not confirm output 4 on"));
            ok = q.exec();
        }
        if (!ok) std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    return ok;
}

void Listing(benchmark::State& state, const RecordFilters& f, bool json = true) {
    std::vector<TestRecord> rows;
    QStringList lines;
    for (auto _ : state) {
        QString error;
        if (!store->List(f, rows, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        lines.clear();
        if (json)
            for (const TestRecord& r : rows) lines << RecordJson(r, false);
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["rows"] = double(rows.size());
    state.SetLabel("goal under 1 s");
}

void BM_RecordsEveryRecord(benchmark::State& state) {
    Listing(state, RecordFilters());
}

// The database's share of it: the records read, no JSON made.
void BM_RecordsEveryRecordReadOnly(benchmark::State& state) {
    Listing(state, RecordFilters(), false);
}

void BM_RecordsOneSerial(benchmark::State& state) {
    RecordFilters f;
    f.SerialNumber = 51234;
    Listing(state, f);
}

BENCHMARK(BM_RecordsEveryRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsEveryRecordReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsOneSerial)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt loads the SQLite driver as a plugin, which needs the application object.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    RecordStore records;
    QString error;
    const QString path = dir.filePath(QStringLiteral("db.db"));
    if (!dir.isValid() || !records.Open(path, &error) || !Seed(path)) {
        std::fprintf(stderr, "cannot prepare the records database: %s\n", qPrintable(error));
        return 1;
    }
    store = &records;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
