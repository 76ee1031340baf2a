/*
 * Groups the seeded values into one finished test record per serial number, then writes each
 * record through RecordStore.
 */
#include "support/measuredrecords.h"

#include "records/recordstore.h"

#include <map>

bool SeedMeasuredRecords(const QString& dbPath, const QString& stationId, const QString& stationName,
                         const std::vector<SeededValue>& values, QString* error) {
    RecordStore store;
    if (!store.Open(dbPath, error)) return false;
    std::vector<TestRecord> records;
    std::map<int, size_t> bySerial;
    for (const SeededValue& v : values) {
        // bySerial maps a serial number to its record's index in records, so later values with the
        // same serial join that record as further measurements.
        auto at = bySerial.find(v.serial);
        if (at == bySerial.end()) {
            TestRecord r;
            r.StationId = stationId;
            r.StationName = stationName;
            r.ProgramVersion = QStringLiteral("1.0");
            r.DeviceType = 8;
            r.Model = QStringLiteral("QLM M8");
            r.SerialNumber = v.serial;
            r.CustomerCode = 2;
            // One run a minute, in the order given.
            r.StartedAt =
                QStringLiteral("2026-12-16T10:%1:00+01:00").arg(int(records.size()), 2, 10, QLatin1Char('0'));
            r.EndedAt = r.StartedAt;
            r.Outcome = RecordOutcome::Pass;
            r.Operator = QStringLiteral("tester");
            r.PlanName = QStringLiteral("seeded");
            at = bySerial.emplace(v.serial, records.size()).first;
            records.push_back(r);
        }
        TestRecord& r = records[at->second];
        Measurement m;
        // Seq numbers each record's measurements from 1, in the order the values are given.
        m.Seq = int(r.Measurements.size()) + 1;
        m.Step = QStringLiteral("seeded");
        m.Name = QString::fromUtf8(v.name);
        m.Value = v.value;
        m.Unit = QStringLiteral("V");
        m.Low = v.low;
        m.High = v.high;
        r.Measurements.push_back(m);
    }
    for (TestRecord& r : records)
        if (!store.Begin(r, error)) return false;
    return true;
}
