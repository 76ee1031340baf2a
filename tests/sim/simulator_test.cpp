// The simulated controller, seen from the far end of its pseudo-terminal with a plain raw fd.
#include "simulator.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::string_literals;

// How long the line is watched where a timer of the simulator must stay quiet: three periods of
// the 20 ms monitor frames. Silence after a request needs no window: see Line::settled().
constexpr int kSilenceMs = 60;

// The client's side of the line.
class Line {
  public:
    // Opened non-blocking and raw; if the open fails, fd_ stays -1 and only isOpen() tells, since
    // the other methods use the descriptor unchecked.
    explicit Line(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0) MakeRaw(fd_);
    }
    ~Line() { close(); }
    // Copying is deleted so that two Line objects never close the same descriptor.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Resetting fd_ to -1 makes a second close, or the destructor after an explicit close, do
    // nothing.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Loops until every byte is written, retrying on EAGAIN and EINTR; on any other write error it
    // returns at once and adds nothing to sent_, not even the part already written.
    void send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
        // sent_ is the total that handledAll() waits for the simulator's bytesHandled() to reach.
        sent_ += static_cast<qint64>(done);
    }
    void request(const std::string& frame) { send(frame + "\r"); }

    // Everything up to and including the next CR; what arrived so far when time runs out.
    std::string frame(int timeoutMs = 2000) {
        // Bytes past the first CR stay in buf_ for the next call: with "T08\rR05:0050\r" buffered,
        // this returns "T08\r" and keeps "R05:0050\r". On timeout it returns the partial bytes, or
        // an empty string when nothing came, and the buffer is left empty.
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        for (;;) {
            const auto cr = buf_.find('\r');
            if (cr != std::string::npos) {
                std::string f = buf_.substr(0, cr + 1);
                buf_.erase(0, cr + 1);
                return f;
            }
            if (!fill(deadline)) return std::exchange(buf_, {});
        }
    }

    // At least `n` frames, and what came with them; what arrived so far when time runs out.
    std::string frames(int n, int timeoutMs = 5000) {
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        // Counts CRs in the whole buffer and then hands all of it over, so the result may hold
        // more than n frames and a partial one at the end.
        while (std::count(buf_.begin(), buf_.end(), '\r') < n && fill(deadline)) {
        }
        return std::exchange(buf_, {});
    }

    // Everything that arrives within the time given.
    std::string drain(int ms) {
        const auto deadline = Clock::now() + milliseconds(ms);
        // Ends at the deadline, but also earlier if poll reports no readable data (for example a
        // hang-up) or a read returns nothing.
        while (fill(deadline)) {
        }
        return std::exchange(buf_, {});
    }

    // True once the simulator has read and dealt with every byte this line sent it. For a line
    // opened right after the start, the simulator's only client.
    bool handledAll(const qlmsim::Simulator& sim, int timeoutMs = 5000) const {
        // Polls every millisecond; the comparison only means something if the simulator's count of
        // handled bytes and sent_ start from the same point.
        const auto deadline = Clock::now() + milliseconds(timeoutMs);
        while (sim.bytesHandled() < sent_)
            if (Clock::now() >= deadline)
                return false;
            else
                std::this_thread::sleep_for(milliseconds(1));
        return true;
    }

    // What the simulator has sent, once it has dealt with every byte this line sent it and the
    // line has taken every byte it wrote: a request left unanswered shows without a window.
    std::string settled(const qlmsim::Simulator& sim) {
        // One 5 s deadline covers the reading below; handledAll() applies its own 5 s wait before
        // it.
        const auto deadline = Clock::now() + milliseconds(5000);
        if (!handledAll(sim)) ADD_FAILURE() << "the simulator did not take all that was sent";
        // got_ must catch up with everything the simulator reports sending, so a reply still in
        // the pty buffer is collected and not mistaken for silence.
        while (got_ < sim.bytesSent())
            if (!fill(deadline)) {
                ADD_FAILURE() << "the line lost bytes the simulator sent";
                break;
            }
        // Returns the whole buffer, including bytes that arrived earlier and were not taken by
        // frame().
        return std::exchange(buf_, {});
    }

    // True once the other end has gone: a hang-up or end of file.
    bool hungUp(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        // A poll timeout means no hang-up. When poll reports data rather than POLLHUP, one byte is
        // read: 0 is end of file, and on Linux a pty read fails with EIO once the other side is
        // closed. A real data byte is consumed and counts as no hang-up.
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        if (p.revents & POLLHUP) return true;
        char c;
        const ssize_t n = ::read(fd_, &c, 1);
        return n == 0 || (n < 0 && errno == EIO);
    }

  private:
    bool fill(Clock::time_point deadline) {
        // Truncated to whole milliseconds, so less than 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // A wake-up without POLLIN, such as POLLHUP alone, ends every read loop that calls fill().
        if (::poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLIN)) return false;
        char b[256];
        const ssize_t n = ::read(fd_, b, sizeof b);
        if (n <= 0) return false;
        buf_.append(b, static_cast<std::size_t>(n));
        // Every byte read counts toward got_, whether or not it was later taken by frame().
        got_ += n;
        return true;
    }

    int fd_ = -1;
    std::string buf_;
    qint64 sent_ = 0, got_ = 0; // bytes written and read
};

// On failure, records a non-fatal failure with the simulator's error text and returns null; each
// caller follows with ASSERT_TRUE on the pointer.
std::unique_ptr<qlmsim::Simulator> startSim(qlmsim::Options o) {
    auto sim = std::make_unique<qlmsim::Simulator>(o);
    QString error;
    if (!sim->start(&error)) {
        ADD_FAILURE() << "simulator did not start: " << error.toStdString();
        return nullptr;
    }
    return sim;
}

// Options with only the model changed; every other field keeps its default.
qlmsim::Options model(int m) {
    qlmsim::Options o;
    o.model = m;
    return o;
}

// Builds a Faults value with exactly the flag named by the member pointer set and the rest left at
// their defaults, for passing to setFaults().
qlmsim::Faults only(bool qlmsim::Faults::*fault) {
    qlmsim::Faults f;
    f.*fault = true;
    return f;
}

struct Exchange {
    std::string request;
    std::string reply; // without CR
};

// Each reply must be the very next frame on the line, so any unsolicited frame arriving between
// request and reply fails the comparison.
void converse(Line& line, const std::vector<Exchange>& talk) {
    for (const auto& e : talk) {
        line.request(e.request);
        EXPECT_EQ(line.frame(), e.reply + "\r") << "request " << e.request;
    }
}

// Repeats s n times; times(9, "00") gives eighteen '0' characters.
std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Serial number (4 bytes), customer (2), day, month, year, then the 22 bytes of the note.
const std::string kBlankSerialization = times(9, "00") + times(22, "20");
// Serial 1, customer 258, 5/6/24, note "NOTE" and 18 spaces.
const std::string kSerialization = std::string("01000000") + "0201" + "050618" + "4>4?5445" + times(18, "20");

TEST(Simulator, SecondGenerationModelAnswersEveryRequestExactly) {
    auto sim = startSim(model(8));
    ASSERT_TRUE(sim);
    sim->setInput(1, true);
    sim->setInput(9, true);
    sim->setAnalog(1, 0xA5);
    sim->setAnalog(2, 77); // model 8 has no analog input 2: stays 0
    // Index 0 is unused so that counters[k] is the value for counter k; counter 8 is set to 0.
    const int counters[9] = {0, 0xBEEF, 1234, 0, 1, 0x1234, 65535, 7, 0};
    for (int k = 1; k <= 8; ++k) sim->setCounter(k, counters[k]);
    sim->setParameter(7, 42);
    sim->setBoolParameter(3, true);
    sim->setBoolParameter(5, false);

    Line line(sim->portPath());
    ASSERT_TRUE(line.isOpen());
    // Second-generation requests use lower-case letters for inputs, outputs, flags and the
    // serialization; "z" is the partial reset checked at the end of this file, and the second "h"
    // shows the counters after it.
    converse(line, {
                       {"T", "T08"},
                       {"R07", "R07:0042"},
                       {"W12:0005", "W12"}, // absent on model 8, answered all the same
                       {"R12", "R12:0005"},
                       {"W17:9999", "W17"},
                       {"R17", "R17:9999"},
                       {"i", "i0101:5000000"},
                       {"h", "h;>>?04=2000000011234????00070000"},
                       {"s09", "F09"},
                       {"s10", "F10"},
                       {"l03", "l03:1"},
                       {"l05", "l05:0"},
                       {"b12:1", "b12"},
                       {"l12", "l12:1"},
                       {"z", "z"},
                       {"h", "h;>>?000000000000123400000007"
                             "0000"},
                       {"q", "q" + kBlankSerialization},
                       {"p" + kSerialization, "p"},
                       {"q", "q" + kSerialization},
                   });
    // Output 9 stays on from "s09"; "s10" was answered F10 like any valid index even though the
    // model has no such output.
    EXPECT_TRUE(sim->output(9));
    EXPECT_FALSE(sim->output(10)) << "model 8 has no output 10";
    // "n09" switches 9 off and "s01" switches 1 on, but the reset "U" that follows turns it off
    // again, while parameter 17 and flag 12 survive the reset.
    converse(line, {{"n09", "F09"}, {"s01", "F01"}, {"U", "U"}});
    EXPECT_FALSE(sim->output(1)) << "reset switches the outputs off";
    EXPECT_EQ(sim->parameter(17), 9999);
    EXPECT_TRUE(sim->boolParameter(12));
    // The serialization read back here is the one written with "p".
    const SerializationData s = sim->serialization();
    EXPECT_EQ(s.SerialNumber, 1);
    EXPECT_EQ(s.CustomerCode, 258);
    EXPECT_EQ(s.ProductionYear, 24);
    EXPECT_EQ(s.SerialNote[0], 'N');
}

TEST(Simulator, FirstGenerationModelAnswersEveryRequestExactly) {
    auto sim = startSim(model(3));
    ASSERT_TRUE(sim);
    sim->setInput(2, true);
    sim->setInput(6, true);
    sim->setInput(1, true); // model 3 has no input 1
    sim->setAnalog(1, 200);
    sim->setCounter(1, 0x00FF);
    sim->setCounter(2, 0xABCD);

    Line line(sim->portPath());
    // First-generation indices are one character counted from '0', as the 0x40 example shows: '3'
    // is output 3, ':' output 10 and '<' output 12.
    converse(line, {
                       {"T", "T03"},
                       {"I", "I22<8"},
                       {"H", "H00??:;<="},
                       {"S3", "F3"},
                       {"S:", "F:"},
                       {"S@", "F@"}, // 0x40 is output 16
                       {"L<", "L<:0"},
                       {"B<:1", "B<"},
                       {"L<", "L<:1"},
                       {"R10", "R10:0100"}, // the default of a present parameter: 10 * k
                       {"R09", "R09:0000"}, // absent on model 3
                       {"W01:0000", "W01"},
                       {"R01", "R01:0000"},
                   });
    // Output 3 was switched on by "S3"; "N3" switches it off.
    EXPECT_TRUE(sim->output(3));
    converse(line, {{"N3", "F3"}});
    EXPECT_FALSE(sim->output(3));
}

TEST(Simulator, RequestsItCannotTakeAreIgnored) {
    // 62 characters is the full payload of "p" (kBlankSerialization is 18 + 44), so "p" with 61
    // zeros is one short and "p" with 61 zeros plus "@" has the right length but a bad character.
    const std::string zeros(62, '0');
    struct Case {
        int model;
        std::vector<std::string> ignored;
    };
    const Case cases[] = {
        {8,
         {"I",
          "S1",
          "N1",
          "H",
          "L3",
          "B3:1",
          "R18",
          "R00",
          "R7",
          "R007",
          "W01:10000",
          "W01-0001",
          "W1:0001",
          "W18:0001",
          "s00",
          "s17",
          "s1",
          "l13",
          "l00",
          "b03:2",
          "b03-1",
          "b3:1",
          "p",
          "p" + zeros.substr(1),
          "p" + zeros.substr(0, 61) + "@",
          "T0",
          "U1",
          "z1",
          "q1",
          "h1",
          "i1"}},
        {3, {"i",  "s01", "n01", "l03", "b03:1", "h",    "z",    "q",    "p" + zeros, "S0",
             "SA", "S",   "S11", "L0",  "L=",    "B3:2", "B3-1", "B=:1", "R18",       "W18:0001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        auto sim = startSim(model(c.model));
        ASSERT_TRUE(sim);
        // Snapshots taken before the bad requests, so an ignored "W01:10000" or "b03:2" that still
        // changed a value would show below.
        const int p1 = sim->parameter(1);
        const bool b3 = sim->boolParameter(3);
        Line line(sim->portPath());
        for (const auto& r : c.ignored) line.request(r);
        line.request("T");
        // Nothing but the answer to the last request comes back.
        EXPECT_EQ(line.frame(), "T0" + std::to_string(c.model) + "\r");
        // No late answer to any ignored request follows the reply to "T".
        EXPECT_EQ(line.settled(*sim), "");
        EXPECT_EQ(sim->parameter(1), p1);
        EXPECT_EQ(sim->boolParameter(3), b3);
        // Every request is recorded, ignored ones included; the +1 is the final "T".
        EXPECT_EQ(sim->requests().size(), static_cast<int>(c.ignored.size()) + 1);
    }
}

TEST(Simulator, FramesStartAtAnyRequestLetterAndEndAtCr) {
    auto sim = startSim(model(8));
    ASSERT_TRUE(sim);
    Line line(sim->portPath());
    // Leading bytes that are not request letters are dropped, empty CR frames draw nothing, a new
    // request letter restarts the frame ("R0T" gives T, "R07R05" gives R05), and "F01" and "X"
    // draw no reply and are not recorded as requests.
    line.send("\x01##T\r\r\rR0T\rR07R05\rF01\rX\r");
    EXPECT_EQ(line.frame(), "T08\r");
    EXPECT_EQ(line.frame(), "T08\r");
    EXPECT_EQ(line.frame(), "R05:0050\r");
    EXPECT_EQ(line.settled(*sim), "");
    EXPECT_EQ(sim->requests(), QStringList({"T", "T", "R05"}));

    // A frame that arrives in two reads.
    line.send("R0");
    // Waiting here makes the simulator read "R0" on its own before "6\r" is written, so the frame
    // really arrives in two reads.
    ASSERT_TRUE(line.handledAll(*sim));
    line.send("6\r");
    EXPECT_EQ(line.frame(), "R06:0060\r");
}

// With dropFirst, a request is ignored the first time and answered when the identical request
// comes again right after it.
TEST(Simulator, DropFirstNeedsExactlyTwoAttemptsPerTransaction) {
    qlmsim::Options o = model(8);
    o.faults.dropFirst = true;
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    Line line(sim->portPath());
    // The same request twice in a row is two transactions: each needs its own two attempts.
    for (const auto& [request, reply] :
         std::vector<Exchange>{{"T", "T08"}, {"T", "T08"}, {"R05", "R05:0050"}}) {
        line.request(request);
        EXPECT_EQ(line.settled(*sim), "") << "first attempt of " << request;
        line.request(request);
        EXPECT_EQ(line.frame(), reply + "\r") << "second attempt of " << request;
    }
    // Alternating requests never repeat one another, so none is answered.
    for (const char* r : {"T", "R05", "T", "R05"}) line.request(r);
    EXPECT_EQ(line.settled(*sim), "");
}

TEST(Simulator, MonitorFramesArriveOnTheirOwnAndWellFormed) {
    struct Case {
        int model;
        std::string frame;
    };
    // Inputs 1, 2, 9 and alarms 8, 12 are set; model 3 has only input 2 and alarm 8 of them.
    // Analog input 1 is at its default, 128.
    const Case cases[] = {{8, "m0801038000000000000880"}, {3, "M0302800080"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        qlmsim::Options o = model(c.model);
        o.monitorMs = 10;
        qlmsim::Simulator sim(o);
        for (int k : {1, 2, 9}) sim.setInput(k, true);
        for (int k : {8, 12}) sim.setAlarm(k, true);
        ASSERT_TRUE(sim.start());
        Line line(sim.portPath());
        const std::string stream = line.frames(4);
        int frames = 0;
        // Only text ending in CR is checked; a partial frame at the end of the stream is skipped.
        for (std::size_t at = 0, cr; (cr = stream.find('\r', at)) != std::string::npos; at = cr + 1, ++frames)
            EXPECT_EQ(stream.substr(at, cr - at), c.frame);
        EXPECT_GE(frames, 4);

        // Stopped: once the simulator has taken the change in, nothing in three periods.
        sim.setMonitorMs(0);
        // sync() waits until the simulator has taken in the new period; settled() then collects
        // any frame already on its way, so the drain of three periods sees only frames sent after
        // the stop.
        ASSERT_TRUE(sim.sync());
        line.settled(sim);
        EXPECT_EQ(line.drain(3 * o.monitorMs), "");
    }
}

TEST(Simulator, MonitorFramesNeverSplitAReply) {
    qlmsim::Options o = model(8);
    o.baud = 57600;
    // At 57600 baud, 10 bits a byte, the 24-byte frame (23 characters and CR) takes about 4 ms,
    // longer than the 3 ms period.
    o.monitorMs = 3; // a frame takes 4.3 ms: the line is busy with monitor frames all the time
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    Line line(sim->portPath());
    int replies = 0, monitors = 0;
    for (int i = 0; i < 15; ++i) {
        line.request("q");
        // Monitor frames before the reply are skipped, but each must be exactly 24 bytes, so a
        // reply byte wedged inside one or a frame cut short fails. An empty frame means a timeout
        // and ends the loop without counting a reply.
        for (std::string f = line.frame(); !f.empty(); f = line.frame()) {
            if (f[0] == 'm') {
                EXPECT_EQ(f.size(), 24u) << f;
                ++monitors;
                continue;
            }
            EXPECT_EQ(f, "q" + kBlankSerialization + "\r");
            ++replies;
            break;
        }
        // Pauses of 0 to 3 ms shift each request against the monitor cadence.
        std::this_thread::sleep_for(milliseconds(i % 4));
    }
    EXPECT_EQ(replies, 15);
    EXPECT_GT(monitors, 0);
}

TEST(Simulator, PacedLineTakesTheWireTimeOfRequestAndReply) {
    qlmsim::Options o = model(8);
    o.baud = 38400; // each exchange takes 17 ms on the line; unpaced, well under 1
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    Line line(sim->portPath());
    // A long reply to a short request, and a short reply to a long request.
    const std::vector<Exchange> talk = {{"q", "q" + kBlankSerialization}, {"p" + kSerialization, "p"}};
    for (const auto& e : talk) {
        const auto sent = Clock::now();
        line.request(e.request);
        const std::string reply = line.frame();
        const auto took = Clock::now() - sent;
        EXPECT_EQ(reply, e.reply + "\r");
        // Worked example for "q": 1 + CR is 2 bytes and the reply is 1 + 62 + CR, 64 bytes, so 66
        // bytes at 10 bits each over 38400 baud is 17.2 ms; the "p" exchange is also 66 bytes.
        const double bytes = double(e.request.size() + 1 + e.reply.size() + 1);
        EXPECT_GE(std::chrono::duration<double>(took).count(), bytes * 10.0 / o.baud) << e.request;
    }
}

TEST(Simulator, FaultsChangeWhatComesBack) {
    auto sim = startSim(model(8));
    ASSERT_TRUE(sim);
    Line line(sim->portPath());

    sim->setFaults(only(&qlmsim::Faults::wrongIndex));
    // Replies carry a wrong index: R05 comes back as R06 with parameter 5's value, and R17 as R01
    // with 0170, parameter 17's default of 10 * k.
    converse(line, {{"R05", "R06:0050"},
                    {"R17", "R01:0170"},
                    {"W17:0001", "W01"},
                    {"s16", "F01"},
                    {"n03", "F04"},
                    {"l12", "l01:0"},
                    {"b05:1", "b06"}});
    EXPECT_EQ(sim->parameter(17), 1) << "the write itself goes to the right parameter";
    EXPECT_TRUE(sim->boolParameter(5));

    sim->setFaults(only(&qlmsim::Faults::lfAfterCr));
    // settled() is used rather than frame(), which would stop at the CR and leave the LF behind.
    line.request("T");
    EXPECT_EQ(line.settled(*sim), "T08\r\n");

    sim->setFaults(only(&qlmsim::Faults::noise));
    for (int i = 0; i < 10; ++i) {
        line.request("T");
        const std::string f = line.frame();
        // At least one noise byte before the 4-byte "T08\r".
        ASSERT_GE(f.size(), 5u) << "noise comes before the frame";
        EXPECT_EQ(f.substr(f.size() - 4), "T08\r");
        // No noise byte may be a CR or any letter that starts a frame, so a reader that skips to a
        // frame letter passes over all of it.
        for (char c : f.substr(0, f.size() - 4))
            EXPECT_TRUE(c != '\r' && std::strchr("TUFMmIiHhzSsNnRWLlBbqpX", c) == nullptr)
                << "noise byte " << int(static_cast<unsigned char>(c)) << " would start a frame";
    }

    sim->setFaults({});
    // While not answering, the simulator sends neither replies nor monitor frames, yet it still
    // records the request.
    sim->stopAnswering(true);
    sim->setMonitorMs(20);
    line.request("T");
    EXPECT_EQ(line.drain(kSilenceMs), "") << "silent: no reply and no monitor frame";
    EXPECT_EQ(sim->requests().back(), "T");
    sim->setMonitorMs(0);
    sim->stopAnswering(false);
    line.request("T");
    EXPECT_EQ(line.frame(), "T08\r");

    // Raw bytes reach the line unframed and unchanged; sync() makes sure they were sent before
    // settled() reads.
    sim->sendRaw("\xA5#");
    ASSERT_TRUE(sim->sync());
    EXPECT_EQ(line.settled(*sim), "\xA5#");
}

TEST(Simulator, ClientMayReopenAndSeesHangUpAtStop) {
    auto sim = startSim(model(5));
    ASSERT_TRUE(sim);
    // Each pass opens and closes a new Line, so the simulator must serve a fresh open after the
    // previous client closed.
    for (int i = 0; i < 3; ++i) {
        Line line(sim->portPath());
        line.request("T");
        EXPECT_EQ(line.frame(), "T05\r") << "open number " << i + 1;
    }
    Line line(sim->portPath());
    // Stopping with a client still open must show up on that client as a hang-up within a second.
    sim->stop();
    EXPECT_TRUE(line.hungUp(1000));
}

TEST(Simulator, LinkPointsAtThePtyWhileRunning) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qlmsim::Options o = model(7);
    o.linkPath = dir.filePath(QStringLiteral("qlm"));
    // A link left behind by a run that was killed is replaced.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/pts"), o.linkPath));
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    EXPECT_TRUE(QFileInfo(o.linkPath).isSymLink());
    EXPECT_EQ(QFileInfo(o.linkPath).symLinkTarget(), sim->portPath());
    {
        Line line(o.linkPath);
        line.request("T");
        EXPECT_EQ(line.frame(), "T07\r");
    }
    // Stopping removes the link, so nothing at the path remains.
    sim->stop();
    EXPECT_FALSE(QFileInfo(o.linkPath).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(o.linkPath));

    // A plain file in the way is not ours to replace.
    QFile plain(o.linkPath);
    // With an ordinary file at the path, start fails, the error names the path and the file is
    // left where it was.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    qlmsim::Simulator blocked(o);
    QString error;
    EXPECT_FALSE(blocked.start(&error));
    EXPECT_TRUE(error.contains(o.linkPath)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(o.linkPath).isFile());
}

TEST(Simulator, ScriptedInputsDriveTheInputsAndTheCounters) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inputs.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each line is a time in ms, a verb, an index and a value; the comment and blank lines are
    // skipped.
    f.write("# input 2 rises twice, so every present counter counts 2\n"
            "0 input 2 1\n"
            "20 input 2 0\n"
            "\n"
            "30 analog 1 200\n"
            "40 input 2 1\n"
            "50 alarm 8 1\n");
    f.close();
    qlmsim::Options o = model(3);
    o.scriptPath = path;
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!sim->alarm(8) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    Line line(sim->portPath());
    // Counters 1 and 2 start at 1000 and 2000; input 2 is bit 1, alarm 8 bit 7.
    converse(line, {{"I", "I02<8"}, {"H", "H03>:07=2"}});
}

TEST(Simulator, BadScriptKeepsItFromStarting) {
    const char* bad[] = {"abc input 1 1",   "10 inptu 1 1", "10 input 0 1", "10 input 17 1", "10 analog 5 3",
                         "10 analog 1 256", "10 alarm 1 2", "10 input 1",   "-5 input 1 1"};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.txt"));
    for (const char* line : bad) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The bad line is always the second, after a valid first line, so the error must cite it
        // as path:2:.
        f.write(QByteArray("0 input 2 1\n") + line + "\n");
        f.close();
        qlmsim::Options o = model(3);
        o.scriptPath = path;
        qlmsim::Simulator sim(o);
        QString error;
        EXPECT_FALSE(sim.start(&error)) << line;
        EXPECT_TRUE(error.contains(path + QStringLiteral(":2:"))) << line << ": " << error.toStdString();
        EXPECT_FALSE(sim.running());
    }
    qlmsim::Options o = model(3);
    o.scriptPath = dir.filePath(QStringLiteral("missing.txt"));
    qlmsim::Simulator sim(o);
    // A script file that does not exist also keeps the simulator from starting.
    EXPECT_FALSE(sim.start());
}

TEST(Simulator, ToggledInputsCountAndPartialResetClearsEvenCounters) {
    qlmsim::Options o = model(8);
    o.toggleMs = 10;
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (sim->counter(1) < 1005 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_GE(sim->counter(1), 1005);
    sim->setToggleMs(0);
    // Stopping the toggling and syncing freezes the counters, so the values read next cannot move
    // between the two reads.
    ASSERT_TRUE(sim->sync()); // no step after this
    const int c1 = sim->counter(1), c3 = sim->counter(3);
    // Counter 3 starts at 3000, so equal increases mean both counted the same edges.
    EXPECT_EQ(c3 - 3000, c1 - 1000) << "every present counter counts the same edges";
    EXPECT_EQ(sim->counter(8), 0) << "no model has counter 8";

    Line line(sim->portPath());
    converse(line, {{"z", "z"}});
    // The partial reset "z" zeroes counters 2, 4 and 6 (8 is already 0) and keeps the odd ones,
    // which are still nonzero.
    for (int k = 1; k <= 7; ++k) EXPECT_EQ(sim->counter(k) == 0, k % 2 == 0) << "counter " << k;
}

} // namespace
