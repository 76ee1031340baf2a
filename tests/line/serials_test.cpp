// Serial numbers from the line server against a throwaway PostgreSQL: racing benches never share
// a number, a write the device does not confirm leaves a visible reservation, the export is the
// serialization log's own format, and the next number cannot be set back onto given ones.
#include "core/stationsettings.h"
#include "line/lineserver.h"
#include "line/serials.h"
#include "protocol/devicestate.h"
#include "support/pgcluster.h"
#include "support/testsupport.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// Each call gets a new random Id, so stations that share a name still differ. The server records
// only the name as station_name, which is why "bench-a" shows up in the reserved row.
StationSettings Station(const QString& name) {
    StationSettings s;
    s.Id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.Name = name;
    return s;
}

class SerialsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CoreApp();
        QLM_REQUIRE_POSTGRES(pg);
        QString why;
        // An empty conninfo means no database was made, and `why` holds the reason. Each test gets
        // its own new database, so the counters start clean.
        conninfo = pg.NewLineDatabase(&why);
        ASSERT_FALSE(conninfo.isEmpty()) << why.toStdString();
        ASSERT_TRUE(admin.Open(conninfo, &why)) << why.toStdString();
    }
    // DeviceState is the shared state that the write path reads. Type 8 becomes "QLM M8" in the
    // export, the customer code fills the second column, and day 5, month 3, year 25 print as
    // "05/03/25".
    void PrepareDevice(int type, int customer) {
        DeviceState.DeviceType = uint8_t(type);
        DeviceState.CustomerCode = customer;
        DeviceState.ProductionDay = 5;
        DeviceState.ProductionMonth = 3;
        DeviceState.ProductionYear = 25;
    }
    PgCluster& pg = SharedPgCluster();
    QString conninfo;
    LineServer admin;
};

TEST_F(SerialsTest, RacingBenchesGetDistinctNumbersWithoutGaps) {
    constexpr int kBenches = 4, kEach = 15;
    std::vector<std::vector<int32_t>> got(kBenches);
    std::vector<QString> errors(kBenches);
    std::vector<std::thread> benches;
    // Each bench opens its own LineServer and reserves kEach numbers for type 8, customer 2.
    // Thread b writes only got[b] and errors[b], so nothing is shared until the join.
    for (int b = 0; b < kBenches; ++b)
        benches.emplace_back([&, b] {
            LineServer s;
            const StationSettings st = Station(QStringLiteral("bench-%1").arg(b));
            if (!s.OpenChecked(conninfo, &errors[b])) return;
            for (int k = 0; k < kEach; ++k) {
                int32_t serial = 0;
                if (!ReserveSerial(s, st, 8, 2, &serial, &errors[b])) return;
                got[b].push_back(serial);
            }
        });
    for (std::thread& t : benches) t.join();
    std::set<int32_t> all;
    for (int b = 0; b < kBenches; ++b) {
        EXPECT_TRUE(errors[b].isEmpty()) << errors[b].toStdString();
        EXPECT_TRUE(std::is_sorted(got[b].begin(), got[b].end()));
        all.insert(got[b].begin(), got[b].end());
    }
    // The set has 60 distinct values with a minimum of 1 and a maximum of 60, so it is exactly
    // 1..60. That means no number was given twice and none was skipped.
    ASSERT_EQ(all.size(), size_t(kBenches * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kBenches * kEach);
    // Another model counts on its own.
    int32_t other = 0;
    QString why;
    // Type 3 still starts at 1 after type 8 has reached 60, so the counter depends on the device
    // type.
    ASSERT_TRUE(ReserveSerial(admin, Station(QStringLiteral("x")), 3, 0, &other, &why)) << why.toStdString();
    EXPECT_EQ(other, 1);
}

TEST_F(SerialsTest, AConfirmedWriteIsLoggedAndASilentDeviceLeavesAReservation) {
    const StationSettings st = Station(QStringLiteral("bench-a"));
    PrepareDevice(8, 2);
    QString why;
    ASSERT_TRUE(SetNextSerial(admin, 8, 1000, &why)) << why.toStdString();

    int wrote = 0;
    // The callback stands in for the device write. It returns true only if
    // DeviceState.SerialNumber already holds the reserved 1000, so the number is placed before the
    // callback runs.
    ServerSerialWrite w = WriteServerSerial(conninfo, st, QStringLiteral("LOTTO, 7"), [&] {
        ++wrote;
        return DeviceState.SerialNumber == 1000;
    });
    EXPECT_EQ(w.Result, ServerSerialWrite::Written) << w.Error.toStdString();
    EXPECT_EQ(w.Serial, 1000);
    // When the device does not confirm, 1001 stays reserved. It is counted in the export but never
    // gets a log row.
    w = WriteServerSerial(conninfo, st, QString(), [] { return false; });
    EXPECT_EQ(w.Result, ServerSerialWrite::DeviceSilent);
    EXPECT_EQ(w.Serial, 1001);
    // The row for 1002 shows customer 4, so the customer code is read from DeviceState at write
    // time. `wrote` stays 1 because only the first callback counts.
    DeviceState.CustomerCode = 4;
    w = WriteServerSerial(conninfo, st, QStringLiteral("X"), [] { return true; });
    EXPECT_EQ(w.Serial, 1002);
    EXPECT_EQ(wrote, 1);

    SerialExport out;
    ASSERT_TRUE(ExportSerialLog(admin, 8, &out, &why)) << why.toStdString();
    // Written is 2 (1000 and 1002), Reserved is 1 (1001) and Next is 1003. The NEXT row repeats
    // the last customer code, leaves the note empty and puts NEXT where the date goes.
    EXPECT_EQ(out.Written, 2);
    EXPECT_EQ(out.Reserved, 1);
    EXPECT_EQ(out.Next, 1003);
    EXPECT_EQ(out.Log, QByteArray("Tipo QLM,Codice Cliente,Numero Seriale,Note,Data Produzione\r\n"
                                  "QLM M8,2,1000,\"LOTTO, 7\",\"05/03/25\"\r\n"
                                  "QLM M8,4,1002,\"X\",\"05/03/25\"\r\n"
                                  "QLM M8,4,1003,,NEXT\r\n"));
    // The silent one is visible as reserved by its station, never given again.
    QSqlQuery q(admin.Db());
    ASSERT_TRUE(q.exec(QStringLiteral(
                    "SELECT state, station_name FROM serialized_device WHERE serial_number = 1001")) &&
                q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("reserved"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("bench-a"));

    // The counter cannot go back onto numbers given.
    EXPECT_FALSE(SetNextSerial(admin, 8, 1002, &why));
    EXPECT_TRUE(why.contains(QLatin1String("1002"))) << why.toStdString();
    EXPECT_TRUE(SetNextSerial(admin, 8, 5000, &why)) << why.toStdString();
}

TEST_F(SerialsTest, WithoutAServerNothingIsWrittenToTheDevice) {
    PrepareDevice(8, 0);
    // With the server stopped, no number can be reserved. The callback must never run, so the
    // device is left untouched.
    ASSERT_TRUE(pg.Stop());
    bool wrote = false;
    const ServerSerialWrite w = WriteServerSerial(conninfo, Station(QStringLiteral("b")), QString(), [&] {
        wrote = true;
        return true;
    });
    EXPECT_EQ(w.Result, ServerSerialWrite::NotReserved);
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(w.Error.contains(QLatin1String("cannot be reached"))) << w.Error.toStdString();
}

// The ends of the range: 0 cannot be set (it reads as "not serialized"), the last number is given
// once and then the message says none is left, and the export's NEXT row never names a given one.
TEST_F(SerialsTest, TheLastNumberIsGivenOnceAndZeroNever) {
    const StationSettings st = Station(QStringLiteral("bench-a"));
    QString why;
    EXPECT_FALSE(SetNextSerial(admin, 8, 0, &why));
    EXPECT_TRUE(why.contains(QLatin1String("1..2147483647"))) << why.toStdString();
    ASSERT_TRUE(SetNextSerial(admin, 8, 2147483646, &why)) << why.toStdString();
    SerialExport out;
    ASSERT_TRUE(ExportSerialLog(admin, 8, &out, &why)) << why.toStdString();
    // Before any write, the NEXT row shows customer 0 and the number that was just set.
    EXPECT_TRUE(out.Log.endsWith("QLM M8,0,2147483646,,NEXT\r\n")) << out.Log.toStdString();
    PrepareDevice(8, 1);
    // 2147483647 is the largest int32, so the test gives exactly the last two numbers.
    for (const int32_t expected : {2147483646, 2147483647}) {
        const ServerSerialWrite w = WriteServerSerial(conninfo, st, QString(), [] { return true; });
        EXPECT_EQ(w.Result, ServerSerialWrite::Written) << w.Error.toStdString();
        EXPECT_EQ(w.Serial, expected);
    }
    // Running out is stable: both tries fail with the same message, and the counter never wraps to
    // 0 or a negative number.
    for (int round = 0; round < 2; ++round) {
        const ServerSerialWrite w = WriteServerSerial(conninfo, st, QString(), [] { return true; });
        EXPECT_EQ(w.Result, ServerSerialWrite::NotReserved);
        EXPECT_EQ(w.Error,
                  QStringLiteral("the line server has no serial numbers left for QLM M8: the last one, "
                                 "2147483647, has been given"));
    }
    ASSERT_TRUE(ExportSerialLog(admin, 8, &out, &why)) << why.toStdString();
    EXPECT_EQ(out.Written, 2);
    // Next goes past 2147483647, which an int32 could not hold. Once Next is past the range, the
    // export leaves out the NEXT row.
    EXPECT_GT(out.Next, 2147483647);
    EXPECT_FALSE(out.Log.contains("NEXT")) << out.Log.toStdString();
    // An empty note on a device row is written as "", unlike the bare empty field in the NEXT row.
    EXPECT_TRUE(out.Log.endsWith("QLM M8,1,2147483647,\"\",\"05/03/25\"\r\n")) << out.Log.toStdString();
}

} // namespace
