// The simulated modem seen from the line: what it answers to each command, in words and in
// digits, the escape sequence and a call. The other modem tests rely on these formats.
#include "modem.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The computer's end of the line, opened on the modem's pty.
class Line {
  public:
    explicit Line(const QString& path) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) MakeRaw(fd_);
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void Send(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), ssize_t(s.size())); }
    // What arrives within `ms`, or until it ends with `until`.
    std::string Read(int ms, const std::string& until = {}) {
        std::string out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<std::size_t>(n));
                if (!until.empty() && out.size() >= until.size() &&
                    out.compare(out.size() - until.size(), until.size(), until) == 0)
                    break;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return out;
    }

  private:
    int fd_ = -1;
};

struct Step {
    std::string send;
    std::string answer; // exactly what comes back
    // When nothing comes back: how long nothing is waited for once the modem has dealt with what
    // was sent (its answers are on the line by then; the pause also spaces the next bytes).
    int silenceMs = 30;
};

struct ExchangeCase {
    const char* name;
    qlmsim::ModemOptions options;
    std::vector<Step> steps;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

qlmsim::ModemOptions With(void (*change)(qlmsim::ModemOptions&)) {
    qlmsim::ModemOptions o;
    o.guardMs = 10;
    change(o);
    return o;
}

class ModemSimExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ModemSimExchangeTest, AnswersEachCommandAsAHayesModem) {
    qlmsim::ModemSimulator modem(GetParam().options);
    ASSERT_TRUE(modem.start());
    Line line(modem.portPath());
    ASSERT_TRUE(line.ok());
    qint64 sent = 0;
    for (const Step& s : GetParam().steps) {
        line.Send(s.send);
        sent += qint64(s.send.size());
        // An answer is waited for until it is complete; silence for a while after the modem
        // has taken the bytes in.
        std::string got;
        if (s.answer.empty()) {
            const auto until = Clock::now() + std::chrono::seconds(2);
            while (modem.handledBytes() < sent && Clock::now() < until) got += line.Read(1);
            EXPECT_EQ(modem.handledBytes(), sent) << "after sending " << s.send;
            got += line.Read(s.silenceMs);
        } else {
            got = line.Read(2000, s.answer);
        }
        EXPECT_EQ(got, s.answer) << "after sending " << s.send;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemSimExchangeTest,
    ::testing::Values(
        ExchangeCase{"WordsUntilV0ThenDigits",
                     With([](qlmsim::ModemOptions&) {}),
                     {{"AT\r", "\r\nOK\r\n"}, {"ATV0\r", "0\r"}, {"AT\r", "0\r"}, {"ATV1\r", "\r\nOK\r\n"}}},
        ExchangeCase{"WordsOnlyIgnoresV0",
                     With([](qlmsim::ModemOptions& o) { o.wordsOnly = true; }),
                     {{"ATV0\r", "\r\nOK\r\n"}, {"AT\r", "\r\nOK\r\n"}}},
        ExchangeCase{"WhatPrecedesAtIsIgnored",
                     With([](qlmsim::ModemOptions&) {}),
                     {{"+++", ""}, {"ATV0\r", "0\r"}, {"\r", ""}, {"XYZ\r", ""}}},
        ExchangeCase{"UnknownCommandIsAnError",
                     With([](qlmsim::ModemOptions&) {}),
                     {{"ATV0\r", "0\r"}, {"ATY\r", "4\r"}, {"AT+XYZ\r", "4\r"}}},
        ExchangeCase{"EchoOnDemand",
                     With([](qlmsim::ModemOptions& o) { o.echo = true; }),
                     {{"ATV0\r", "ATV0\r0\r"}, {"ATE0\r", "ATE0\r0\r"}, {"AT\r", "0\r"}}},
        ExchangeCase{"GsmAnswersRegistered",
                     With([](qlmsim::ModemOptions&) {}),
                     {{"ATV0\r", "0\r"},
                      {"AT+COPS=3,0\r", "0\r"},
                      {"AT+CREG?\r", "+CREG: 0,1\r\n0\r"},
                      {"AT+COPS?\r", "+COPS: 0,0,\"OPERATOR\"\r\n0\r"},
                      {"AT+CSQ\r", "+CSQ: 17,99\r\n0\r"}}},
        ExchangeCase{"GsmAnswersSearchingInWords",
                     With([](qlmsim::ModemOptions& o) {
                         o.registration = 2;
                         o.rssi = 5;
                         o.ber = 3;
                     }),
                     {{"AT+CREG?\r", "\r\n+CREG: 0,2\r\n\r\nOK\r\n"},
                      {"AT+COPS?\r", "\r\n+COPS: 0\r\n\r\nOK\r\n"},
                      {"AT+CSQ\r", "\r\n+CSQ: 5,3\r\n\r\nOK\r\n"}}},
        ExchangeCase{"AnswerHandshakeAndEscape",
                     With([](qlmsim::ModemOptions&) {}),
                     {{"ATV0\r", "0\r"},
                      {"ATA\r", "1\r"},
                      {"U", "U"},
                      {"*****", ""},
                      // Guard time of silence before and after: back in command mode.
                      {"+++", "0\r"},
                      {"AT\r", "0\r"}}},
        ExchangeCase{"NoEscapeWithoutTheGuardTime",
                     With([](qlmsim::ModemOptions& o) { o.guardMs = 60; }),
                     // Well past the guard time after the "+++": an escape would have answered by
                     // then. The "x" comes with the "+++", far within the guard time before it.
                     {{"ATV0\r", "0\r"}, {"ATA\r", "1\r"}, {"x+++", "", 200}, {"AT\r", ""}}}),
    [](const ::testing::TestParamInfo<ExchangeCase>& i) { return std::string(i.param.name); });

TEST(ModemSimTest, RingAndHangUpOnCommand) {
    qlmsim::ModemSimulator modem(With([](qlmsim::ModemOptions&) {}));
    ASSERT_TRUE(modem.start());
    Line line(modem.portPath());
    ASSERT_TRUE(line.ok());
    line.Send("ATV0\r");
    ASSERT_EQ(line.Read(2000, "0\r"), "0\r");
    modem.ring();
    EXPECT_EQ(line.Read(2000, "2\r"), "2\r");
    modem.connect();
    EXPECT_EQ(line.Read(2000, "1\r"), "1\r");
    EXPECT_TRUE(modem.online());
    modem.hangUp();
    EXPECT_EQ(line.Read(2000, "3\r"), "3\r");
    EXPECT_FALSE(modem.online());
    EXPECT_EQ(modem.commands(), QStringList{"ATV0"});
}

TEST(ModemSimTest, CommandLineProgramRunsTheModem) {
    CoreApp();
    SimProcess sim;
    ASSERT_TRUE(sim.Start({QStringLiteral("--modem"), QStringLiteral("--operator"), QStringLiteral("NET"),
                           QStringLiteral("--rssi"), QStringLiteral("9")}));
    Line line(sim.LinkPath());
    ASSERT_TRUE(line.ok());
    line.Send("ATV0\r");
    ASSERT_EQ(line.Read(2000, "0\r"), "0\r");
    line.Send("AT+COPS?\r");
    EXPECT_EQ(line.Read(2000, "0\r"), "+COPS: 0,0,\"NET\"\r\n0\r");
    sim.Command("signal 21 4");
    // The command reaches the simulator through its standard input: ask until it shows, for a
    // time rather than a count of questions, which a busy machine used up before it did.
    std::string answer;
    for (const auto until = Clock::now() + std::chrono::seconds(10);
         answer != "+CSQ: 21,4\r\n0\r" && Clock::now() < until;) {
        line.Send("AT+CSQ\r");
        answer = line.Read(2000, "0\r");
    }
    EXPECT_EQ(answer, "+CSQ: 21,4\r\n0\r");
}

TEST(ModemSimPacing, AStopCutsAPacedReplyShortAndSettersDoNotWaitForIt) {
    qlmsim::ModemOptions o;
    o.guardMs = 10;
    o.baud = 10; // a second per byte: the operator's answer would take half a minute
    qlmsim::ModemSimulator modem(o);
    QString why;
    ASSERT_TRUE(modem.start(&why)) << why.toStdString();
    Line line(modem.portPath());
    ASSERT_TRUE(line.ok());
    line.Send("AT+COPS?\r");
    const auto asked = Clock::now() + std::chrono::seconds(5);
    while (modem.commands().isEmpty() && Clock::now() < asked) line.Read(10);
    ASSERT_EQ(modem.commands(), QStringList{QStringLiteral("AT+COPS?")});
    line.Read(50); // the reply is under way
    // The state lock is free meanwhile.
    auto t = Clock::now();
    modem.setOperator(QStringLiteral("OTHER"));
    EXPECT_LT(Clock::now() - t, std::chrono::milliseconds(500));
    t = Clock::now();
    modem.stop();
    EXPECT_LT(Clock::now() - t, std::chrono::seconds(2));
    EXPECT_FALSE(modem.running());
}

} // namespace
