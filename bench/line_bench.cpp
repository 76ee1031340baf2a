// A production line on one throwaway PostgreSQL: 4 benches (qlm-cli processes, each with its own
// settings folder and simulated device) serialize 25 devices each on one model, adding and
// sending a note per device. Reports the serial numbers per second the line sustains through the
// whole flow (process start, device identification, reservation, write, confirmation), and the
// server's own rate with the device left out (4 connections reserving and confirming). Checks
// on the way: every number distinct, no gap, every note once on the server. Then each bench
// commissions 5 devices (a short test, timings scaled) and sends the records: every record and
// step once on the server.
#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "line/serials.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each thread writes only to its own Bench, so `serials` and `failures` need no lock; main reads
// them only after every thread is joined.
struct Bench {
    QTemporaryDir settings;
    SimProcess sim;
    std::vector<int> serials;
    int failures = 0;
};

// Runs qlm-cli against the given server; with a bench it adds `--port` for that bench's simulator
// and points QLM_SETTINGS_DIR at its folder, otherwise that variable is passed empty. QLM_SERVER
// is always passed empty, and QLM_TIMING_SCALE is set only when a scale is given.
ProcessResult Cli(const QString& conninfo, Bench* b, const QStringList& args,
                  const QString& timingScale = QString()) {
    QStringList all{QStringLiteral("--server"), conninfo};
    if (b) all << QStringLiteral("--port") << b->sim.LinkPath();
    QList<QPair<QString, QString>> env{
        {QStringLiteral("QLM_SERVER"), QString()},
        {QStringLiteral("QLM_SETTINGS_DIR"), b ? b->settings.path() : QString()}};
    if (!timingScale.isEmpty()) env.append({QStringLiteral("QLM_TIMING_SCALE"), timingScale});
    return RunProgram(BinPath(QStringLiteral("qlm-cli")), all + args, env);
}

// Opens a fresh connection for each query and returns the first column of the first row, or -1 if
// opening, executing or fetching fails; a -1 then fails the later comparisons with the expected
// counts.
int Scalar(const QString& conninfo, const QString& sql) {
    LineServer s;
    if (!s.Open(conninfo)) return -1;
    QSqlQuery q(s.Db());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kBenches = 4, kDevices = 25;
    PgCluster pg;
    QString why;
    if (!pg.Start(&why)) {
        std::fprintf(stderr, "line_bench: PostgreSQL: %s\n", qPrintable(why));
        return 1;
    }
    const QString conninfo = pg.NewDatabase(&why);
    // `server init` runs without a bench, so it gets no port and an empty settings folder.
    if (conninfo.isEmpty() ||
        Cli(conninfo, nullptr, {QStringLiteral("server"), QStringLiteral("init")}).code != 0) {
        std::fprintf(stderr, "line_bench: cannot prepare the server: %s\n", qPrintable(why));
        return 1;
    }
    std::vector<std::unique_ptr<Bench>> benches;
    for (int b = 0; b < kBenches; ++b) {
        benches.push_back(std::make_unique<Bench>());
        // Every simulated device is a model 8, matching the single model the line serializes.
        if (!benches.back()->sim.Start({QStringLiteral("--model"), QStringLiteral("8"),
                                        QStringLiteral("--technician"), QStringLiteral("--toggle-ms"),
                                        QStringLiteral("30")})) {
            std::fprintf(stderr, "line_bench: qlm-sim did not start\n");
            return 1;
        }
    }

    // The line time covers the whole flow, process starts included, for all benches at once.
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& b : benches)
        threads.emplace_back([&, bench = b.get()] {
            for (int k = 0; k < kDevices; ++k) {
                const ProcessResult w =
                    Cli(conninfo, bench,
                        {"serial", "write", "--server-serial", "--customer", "2", "--date", "05/03/25"});
                // A missing "serial" key reads as 0, which the range check below then rejects.
                const QJsonObject o = QJsonDocument::fromJson(w.out.toUtf8()).object();
                if (w.code == 0)
                    bench->serials.push_back(o.value(QStringLiteral("serial")).toInt());
                else
                    ++bench->failures;
                // The sync only runs if the add succeeded; either failing counts as one failure
                // for the device.
                if (Cli(conninfo, bench, {"notes", "add", "--title", QStringLiteral("device %1").arg(k)})
                            .code != 0 ||
                    Cli(conninfo, bench, {"notes", "sync"}).code != 0)
                    ++bench->failures;
            }
        });
    for (std::thread& t : threads) t.join();
    const double lineSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::set<int> all;
    int failures = 0;
    for (auto& b : benches) {
        all.insert(b->serials.begin(), b->serials.end());
        failures += b->failures;
    }
    const int total = kBenches * kDevices;
    // The size test comes first, so an empty set is never dereferenced. With 100 entries, the
    // smallest 1 and the largest 100, the numbers must be exactly 1..100: no duplicate across
    // benches and no gap.
    const bool distinct = int(all.size()) == total && *all.begin() == 1 && *all.rbegin() == total;
    const int notes =
        Scalar(conninfo, QStringLiteral("SELECT count(DISTINCT (station_id, local_id)) FROM note"));

    // Commissioning: 5 devices per bench, each record sent right after its run.
    constexpr int kRuns = 5;
    const auto recordsStart = Clock::now();
    std::vector<std::thread> runs;
    for (auto& b : benches)
        runs.emplace_back([&, bench = b.get()] {
            for (int k = 0; k < kRuns; ++k)
                if (Cli(conninfo, bench, {"commission", "--seconds", "1"}, QStringLiteral("0.2")).code != 0 ||
                    Cli(conninfo, bench, {"records", "sync"}).code != 0)
                    ++bench->failures;
        });
    for (std::thread& t : runs) t.join();
    const double recordsSeconds = std::chrono::duration<double>(Clock::now() - recordsStart).count();
    // The bench counters still hold the serial-phase failures, so starting from their negated
    // total leaves only commissioning failures: for example, 2 before and 5 now give 3.
    int recordFailures = -failures;
    for (auto& b : benches) recordFailures += b->failures;
    const int records =
        Scalar(conninfo, QStringLiteral("SELECT count(DISTINCT (station_id, local_id)) FROM test_record"));
    const int recordRows = Scalar(conninfo, QStringLiteral("SELECT count(*) FROM test_record"));
    const int steps = Scalar(conninfo, QStringLiteral("SELECT count(*) FROM test_step"));
    const int distinctSteps = Scalar(
        conninfo, QStringLiteral("SELECT count(DISTINCT (station_id, record_id, step_no)) FROM test_step"));
    // Records must number 4 x 5 = 20 with no duplicate rows, steps must have no duplicate
    // (station, record, step) key and must not be empty.
    const bool recordsOnce = records == kBenches * kRuns && recordRows == records && steps == distinctSteps &&
                             steps > 0 && recordFailures == 0;

    // The server alone: reserve and confirm from 4 connections at once.
    constexpr int kEach = 250;
    const auto serverStart = Clock::now();
    std::vector<std::thread> raw;
    int rawFailures = 0;
    std::mutex m;
    for (int b = 0; b < kBenches; ++b)
        raw.emplace_back([&] {
            LineServer s;
            StationSettings st;
            st.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            st.Name = QStringLiteral("raw");
            QString e;
            int bad = 0;
            // A failed open counts all 250 operations as failed; otherwise the loop stops at the
            // first failure, so a thread adds 0, 1 or 250.
            if (!s.OpenChecked(conninfo, &e)) bad = kEach;
            for (int k = 0; k < kEach && bad == 0; ++k) {
                SerializedDevice d;
                d.DeviceType = 3;
                // Confirm runs only when the reservation succeeded.
                if (!ReserveSerial(s, st, 3, 0, &d.SerialNumber, &e) || !ConfirmSerial(s, st, d, &e)) ++bad;
            }
            // `rawFailures` is shared by the four threads, hence the lock.
            std::lock_guard<std::mutex> lock(m);
            rawFailures += bad;
        });
    for (std::thread& t : raw) t.join();
    // This time includes opening the four connections.
    const double serverSeconds = std::chrono::duration<double>(Clock::now() - serverStart).count();

    std::printf("line of %d benches x %d devices (qlm-cli + qlm-sim, note sent per device):\n", kBenches,
                kDevices);
    std::printf(
        "  %d serial numbers in %.2f s: %.1f serials/s; distinct and gapless: %s; notes on the server: %d of "
        "%d; failures: %d\n",
        int(all.size()), lineSeconds, all.size() / lineSeconds, distinct ? "yes" : "NO", notes, total,
        failures);
    std::printf("server alone, %d connections x %d reserve+confirm: %.1f serials/s; failures: %d\n", kBenches,
                kEach, kBenches * kEach / serverSeconds, rawFailures);
    std::printf("commissioning, %d benches x %d runs (1 s per output, timings x0.2) and records sync: "
                "%.2f s; records on the server: %d of %d, %d steps; each once: %s; failures: %d\n",
                kBenches, kRuns, recordsSeconds, records, kBenches * kRuns, steps, recordsOnce ? "yes" : "NO",
                recordFailures);
    // Exits 0 only if every serial, note, record and server check passed.
    return distinct && notes == total && failures == 0 && rawFailures == 0 && recordsOnce ? 0 : 1;
}
