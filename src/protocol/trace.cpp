#include "trace.h"

#include "codec.h"
#include "devicestate.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

uint32_t packMeta(TraceDirection d, uint8_t type, size_t len) {
    return static_cast<uint32_t>(d) | (uint32_t{type} << 8) | (static_cast<uint32_t>(len) << 16);
}

std::string format(const char* fmt, long long a, long long b = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// Field helpers on a frame whose length was checked; -1 when the field is not valid.
int d2(std::string_view f, int pos) {
    return DecodeDecimal(f, pos, 2);
}
int nibbleByte(std::string_view f, int pos) {
    bool err = false;
    const int v = DecodeNibbleByte(f, pos, err);
    return err ? -1 : v;
}
int nibbleWord(std::string_view f, int pos) {
    bool err = false;
    const int v = DecodeNibbleWord(f, pos, err);
    return err ? -1 : v;
}
int smallNumber(std::string_view f, int pos) {
    return SmallNumberValue(f[static_cast<size_t>(pos)]);
}

// A generation's index field: one character in the first, two digits in the second.
int indexField(std::string_view f, bool second) {
    return second ? d2(f, 1) : smallNumber(f, 1);
}

std::string describeRequest(std::string_view f, bool second) {
    const size_t n = f.size();
    const char letter = f[0];
    const size_t indexEnd = second ? 3 : 2;
    switch (letter) {
    case 'T':
        if (n == 1) return "type request";
        break;
    case 'U':
        if (n == 1) return "reset";
        break;
    case 'R':
        if (n == 3) return format("read parameter %lld", d2(f, 1));
        break;
    case 'W':
        if (n == 8) return format("write parameter %lld = %lld", d2(f, 1), DecodeDecimal(f, 4, 4));
        break;
    case 'I':
    case 'i':
        if (n == 1) return "inputs request";
        break;
    case 'H':
    case 'h':
        if (n == 1) return "counters request";
        break;
    case 'S':
    case 's':
        if (n == indexEnd) return format("output %lld on", indexField(f, second));
        break;
    case 'N':
    case 'n':
        if (n == indexEnd) return format("output %lld off", indexField(f, second));
        break;
    case 'L':
    case 'l':
        if (n == indexEnd) return format("read boolean parameter %lld", indexField(f, second));
        break;
    case 'B':
    case 'b':
        if (n == indexEnd + 2)
            return format("write boolean parameter %lld = %lld", indexField(f, second),
                          f[indexEnd + 1] == '1');
        break;
    case 'z':
        if (n == 1) return "reset partial counters";
        break;
    case 'q':
        if (n == 1) return "serialization request";
        break;
    case 'p': {
        SerializationData d;
        if (n == 1 + SerializationBlockLength && DecodeSerializationBlock(f, 1, d))
            return format("write serialization, serial number %lld", d.SerialNumber);
        break;
    }
    default:
        break;
    }
    return "request";
}

// The reply letters each parser knows, with their lengths.
struct ReplyShape {
    char letter;
    int length;
};
constexpr ReplyShape kCommon[] = {{'T', 3}, {'U', 1}, {'X', 1}, {'M', 11}, {'m', 23}, {'R', 8}, {'W', 3}};
constexpr ReplyShape kFirst[] = {{'I', 5}, {'H', 9}, {'F', 2}, {'L', 4}, {'B', 2}};
constexpr ReplyShape kSecond[] = {{'i', 13}, {'h', 33}, {'F', 3}, {'l', 5},
                                  {'b', 3},  {'z', 1},  {'p', 1}, {'q', 63}};

template <size_t N> const ReplyShape* find(const ReplyShape (&table)[N], char letter) {
    for (const ReplyShape& s : table)
        if (s.letter == letter) return &s;
    return nullptr;
}

std::string rejectReason(std::string_view f, uint8_t type) {
    if (f.empty()) return "rejected: empty frame";
    const char letter = f[0];
    const ReplyShape* shape = find(kCommon, letter);
    if (!shape) {
        const bool known = type != DeviceTypeUnknown && type != DeviceTypeNotRecognised;
        const ReplyShape* first = find(kFirst, letter);
        const ReplyShape* second = find(kSecond, letter);
        if (!first && !second) return "rejected: unknown frame";
        if (!known) return "rejected: device type not known yet";
        shape = IsSecondGenerationType(type) ? second : first;
        if (!shape) return "rejected: not a reply of this device's generation";
    }
    if (static_cast<int>(f.size()) != shape->length) return "rejected: bad length";
    return "rejected: bad field";
}

std::string describeReply(std::string_view f, bool second) {
    switch (f[0]) {
    case 'T':
        return format("type %lld", nibbleByte(f, 1));
    case 'U':
        return "reset done";
    case 'X':
        return "acknowledged";
    case 'M':
    case 'm':
        return format("monitor frame, type %lld", nibbleByte(f, 1));
    case 'R':
        return format("parameter %lld = %lld", d2(f, 1), DecodeDecimal(f, 4, 4));
    case 'W':
        return format("parameter %lld written", d2(f, 1));
    case 'I':
    case 'i':
        return "inputs";
    case 'H':
        return format("counters %lld, %lld", nibbleWord(f, 1), nibbleWord(f, 5));
    case 'h':
        return "counters";
    case 'F':
        return format("output %lld switched", indexField(f, second));
    case 'L':
        return format("boolean parameter %lld = %lld", indexField(f, false), f[3] == '1');
    case 'l':
        return format("boolean parameter %lld = %lld", indexField(f, true), f[4] == '1');
    case 'B':
    case 'b':
        return format("boolean parameter %lld written", indexField(f, second));
    case 'z':
        return "partial counters reset";
    case 'p':
        return "serialization written";
    case 'q': {
        SerializationData d;
        DecodeSerializationBlock(f, 1, d);
        return format("serialization data, serial number %lld", d.SerialNumber);
    }
    default:
        return "reply";
    }
}

} // namespace

ProtocolTrace& Trace() {
    static ProtocolTrace trace;
    return trace;
}

int64_t TraceNow() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - kStart)
        .count();
}

void ProtocolTrace::Record(TraceDirection direction, std::string_view frame, int64_t nanos) noexcept {
    const uint64_t seq = next_.fetch_add(1, std::memory_order_relaxed);
    Slot& s = slots_[seq % Capacity];
    const size_t len = frame.size() < MaxFrame ? frame.size() : MaxFrame;
    s.state.store(2 * seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.nanos.store(nanos, std::memory_order_relaxed);
    s.meta.store(packMeta(direction, DeviceState.DeviceType, len), std::memory_order_relaxed);
    for (size_t i = 0; i < len; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, frame.data() + i, len - i < 8 ? len - i : 8);
        s.words[i / 8].store(w, std::memory_order_relaxed);
    }
    s.state.store(2 * seq + 2, std::memory_order_release);
}

uint64_t ProtocolTrace::Begin() const noexcept {
    const uint64_t end = End();
    return end > Capacity ? end - Capacity : 0;
}

uint64_t ProtocolTrace::Read(uint64_t from, std::vector<TraceEntry>& out, size_t max) const {
    const uint64_t end = End();
    uint64_t seq = from < Begin() ? Begin() : from;
    for (size_t taken = 0; seq < end && taken < max; ++seq) {
        const Slot& s = slots_[seq % Capacity];
        const uint64_t before = s.state.load(std::memory_order_acquire);
        if (before < 2 * seq + 2) break;    // not written yet: read it next time
        if (before > 2 * seq + 2) continue; // already overwritten
        TraceEntry e;
        e.Seq = seq;
        e.Nanos = s.nanos.load(std::memory_order_relaxed);
        const uint32_t meta = s.meta.load(std::memory_order_relaxed);
        e.Direction = static_cast<TraceDirection>(meta & 0xFF);
        e.DeviceType = static_cast<uint8_t>(meta >> 8);
        const size_t len = meta >> 16;
        char bytes[MaxFrame];
        for (size_t i = 0; i < len && i < MaxFrame; i += 8) {
            const uint64_t w = s.words[i / 8].load(std::memory_order_relaxed);
            std::memcpy(bytes + i, &w, 8);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.state.load(std::memory_order_relaxed) != before) continue; // overwritten while read
        e.Bytes.assign(bytes, len < MaxFrame ? len : MaxFrame);
        out.push_back(std::move(e));
        ++taken;
    }
    return seq;
}

std::string EscapeFrame(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string DescribeEntry(const TraceEntry& e) {
    const std::string_view f = e.Bytes;
    if (e.Direction == TraceDirection::Rejected) return rejectReason(f, e.DeviceType);
    if (f.empty()) return {};
    const bool second = IsSecondGenerationType(e.DeviceType);
    return e.Direction == TraceDirection::Sent ? describeRequest(f, second) : describeReply(f, second);
}

std::string FormatTraceLine(const TraceEntry& e) {
    char time[32];
    std::snprintf(time, sizeof time, "%lld.%03lld", static_cast<long long>(e.Nanos / 1000000000),
                  static_cast<long long>(e.Nanos / 1000000 % 1000));
    std::string line = time;
    line += e.Direction == TraceDirection::Sent ? " > " : " < ";
    line += EscapeFrame(e.Bytes);
    const std::string meaning = DescribeEntry(e);
    if (!meaning.empty()) {
        line += "  ";
        line += meaning;
    }
    return line;
}
