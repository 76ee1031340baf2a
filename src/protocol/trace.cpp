/*
 * Records sent requests and received chunks in fixed-size rings that the senders and the receiver
 * write while readers copy from them, then turns them back into timed, described frames. Each sent
 * frame has its own slot, guarded by a sequence number that is odd while the slot is being
 * written. Received chunks go into one word log with an index; each record holds its chunk number,
 * a packed header, the read time, one accepted bit per frame and the receiver's unfinished frame
 * bytes. A TraceReader re-cuts the chunk bytes with its own FrameCutter, pairs frame k with bit k
 * and follows the device type the parsers would have set. DescribeEntry can then read each frame
 * in its generation, and records overwritten before or during a copy are counted as lost.
 */
#include "trace.h"

#include "codec.h"
#include "devicestate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The time origin for TraceNow, so trace times count nanoseconds from static initialisation of
// this file.
const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

// Hands `n` bytes to `put` as 8-byte words, the last one padded with zeros.
template <class Put> void forEachWord(const void* bytes, size_t n, Put&& put) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) { // a constant size: a plain load, not a call
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        put(w);
    }
    // For example, 13 bytes give one full word and then a word holding the last 5 bytes, with its
    // upper 3 bytes zero.
    if (i < n) {
        uint64_t w = 0;
        std::memcpy(&w, b + i, n - i);
        put(w);
    }
}

// Both values always reach snprintf as long long to match %lld, and the text is cut at 95
// characters.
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
    // For example, second-generation "s05" gives 5 from the two digits at position 1.
    return second ? d2(f, 1) : smallNumber(f, 1);
}

std::string describeRequest(std::string_view f, bool second) {
    const size_t n = f.size();
    const char letter = f[0];
    // indexEnd is the length of the letter plus its index field, e.g. 3 for "s05" and 2 for a
    // first-generation "S" with its one character.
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
        // "W03:0150" has its index digits at positions 1 and 2 and its four value digits at
        // positions 4 to 7.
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
        // Two characters follow the index, and the value is read from the second of them: "b05:1"
        // has length 5 and its value at position 4.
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
        // The block is decoded before it is described; a block that fails to decode falls through
        // to the generic text.
        if (n == 1 + SerializationBlockLength && DecodeSerializationBlock(f, 1, d))
            return format("write serialization, serial number %lld", d.SerialNumber);
        break;
    }
    default:
        break;
    }
    // An unknown letter, or a known letter with the wrong length, is described only as "request".
    return "request";
}

// The reply letters each parser knows, with their lengths.
struct ReplyShape {
    char letter;
    int length;
};
// Lengths count the letter and exclude the CR, like the frames the receiver offers to the parsers.
constexpr ReplyShape kCommon[] = {{'T', 3}, {'U', 1}, {'X', 1}, {'M', 11}, {'m', 23}, {'R', 8}, {'W', 3}};
constexpr ReplyShape kFirst[] = {{'I', 5}, {'H', 9}, {'F', 2}, {'L', 4}, {'B', 2}};
constexpr ReplyShape kSecond[] = {{'i', 13}, {'h', 33}, {'F', 3}, {'l', 5},
                                  {'b', 3},  {'z', 1},  {'p', 1}, {'q', 63}};

template <size_t N> const ReplyShape* find(const ReplyShape (&table)[N], char letter) {
    for (const ReplyShape& s : table)
        if (s.letter == letter) return &s;
    return nullptr;
}

// Tests are made in the order the parsers are tried: common letters first, then the letter's
// generation, then length, and otherwise a field the parser refused. For example, "F" plus two
// characters on a first-generation device matches kFirst's length 2 and gets "bad length".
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

// Only entries marked Received come here, meaning frames a parser accepted, so fields are read at
// fixed positions without further length checks.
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
        // The value character sits at position 3 in a four-character 'L' reply and at position 4
        // in a five-character 'l' reply.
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

// A function-local static, built on first use and shared by every sender, the receiver and all
// readers.
ProtocolTrace& Trace() {
    static ProtocolTrace trace;
    return trace;
}

int64_t TraceNow() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - kStart)
        .count();
}

void ProtocolTrace::RecordSent(std::string_view frame, int64_t nanos) noexcept {
    // Each call takes its own sequence number, and the low bits choose the slot; the mask needs
    // SentSlots to be a power of two.
    const uint64_t seq = sentNext_.fetch_add(1, std::memory_order_relaxed);
    Slot& s = sent_[seq & (SentSlots - 1)];
    const size_t len = frame.size() < MaxFrame ? frame.size() : MaxFrame;
    // An odd state marks the slot as being written. The release fence orders it before the data
    // stores, so a reader that copied any new word sees a changed state on its second check.
    s.state.store(2 * seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.nanos.store(nanos, std::memory_order_relaxed);
    // Packs the device type into bits 0 to 7 and the length above them; type 3 with length 8 gives
    // 0x803.
    s.meta.store(static_cast<uint32_t>(DeviceState.DeviceType) | (static_cast<uint32_t>(len) << 8),
                 std::memory_order_relaxed);
    size_t k = 0;
    forEachWord(frame.data(), len, [&](uint64_t w) { s.words[k++].store(w, std::memory_order_relaxed); });
    // The even value 2*seq+2 marks the slot as finished for exactly this sequence, which readSent
    // compares against.
    s.state.store(2 * seq + 2, std::memory_order_release);
}

namespace {

// A received chunk in the log: its number, a header, its time, the accepted bits, the pending
// bytes when it does not continue the chunk before, then its bytes.
constexpr size_t kChunkHead = 3;

uint64_t words(size_t bytes) {
    return (bytes + 7) / 8;
}

// Packs Size into bits 0 to 15, Frames into 16 to 31, TypeBefore into 32 to 39, the pending length
// into 40 to 47 and Continues into bit 48; readReceived unpacks them with the same masks.
uint64_t packChunkHeader(const ProtocolTrace::Chunk& c, size_t pending) {
    return uint64_t{c.Size} | (uint64_t{c.Frames} << 16) | (uint64_t{c.TypeBefore} << 32) |
           (uint64_t{pending} << 40) | (uint64_t{c.Continues} << 48);
}

} // namespace

void ProtocolTrace::RecordReceived(const Chunk& c) noexcept {
    // Oversized chunks, or chunks claiming more frames than bytes, are dropped whole; readers
    // reject the same combinations.
    if (c.Size > MaxChunk || c.Frames > c.Size) return;
    // Pending bytes are stored only for a chunk that starts a new run, and they are capped at
    // MaxFrame, the bound readers check.
    const size_t pending = c.Continues ? 0 : (c.Pending.size() < MaxFrame ? c.Pending.size() : MaxFrame);
    const uint64_t chunk = chunks_.load(std::memory_order_relaxed); // one writer: no one else moves it
    const uint64_t pos = logPublished_.load(std::memory_order_relaxed);
    // For example, 20 bytes, 2 frames and 5 pending bytes need 3 + 1 + 1 + 3 = 8 words.
    const uint64_t total = kChunkHead + (c.Frames + 63) / 64 + words(pending) + words(c.Size);
    // Readers learn first that these words are about to change.
    logReserved_.store(pos + total, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t at = pos;
    // The log index wraps with a mask, so LogWords must be a power of two and old records are
    // overwritten in turn.
    const auto put = [&](uint64_t w) { log_[at++ & (LogWords - 1)].store(w, std::memory_order_relaxed); };
    put(chunk);
    put(packChunkHeader(c, pending));
    put(static_cast<uint64_t>(c.Nanos));
    for (uint64_t k = 0; k < (c.Frames + 63) / 64; ++k) put(c.Accepted[k]);
    forEachWord(c.Pending.data(), pending, put);
    forEachWord(c.Bytes, c.Size, put);
    index_[chunk & (IndexSlots - 1)].store(pos, std::memory_order_relaxed);
    // Publishing comes after every word is stored, and the chunk count is released last, so a
    // reader that sees chunk+1 finds the index slot and the words in place.
    logPublished_.store(at, std::memory_order_release);
    chunks_.store(chunk + 1, std::memory_order_release);
}

void ProtocolTrace::RecordReceivedFrame(std::string_view frame, bool accepted, int64_t nanos) noexcept {
    // One byte more than MaxFrame leaves room for the CR appended below.
    uint8_t bytes[MaxFrame + 1];
    const size_t len = frame.size() < MaxFrame ? frame.size() : MaxFrame;
    std::memcpy(bytes, frame.data(), len);
    // The CR lets a reader's cutter end the frame here, so the chunk yields exactly one frame for
    // its single verdict bit.
    bytes[len] = '\r';
    const uint64_t bit = accepted ? 1 : 0;
    Chunk c;
    c.Bytes = bytes;
    c.Size = len + 1;
    c.Nanos = nanos;
    c.TypeBefore = DeviceState.DeviceType;
    c.Accepted = &bit;
    c.Frames = 1;
    c.Continues = false; // the frame stands on its own
    RecordReceived(c);
}

TraceReader::TraceReader(Start start) {
    const ProtocolTrace& t = Trace();
    // FromNow skips everything already recorded. Otherwise the reader starts at the oldest entries
    // the rings can still hold.
    if (start == FromNow) {
        SkipToEnd();
        return;
    }
    const uint64_t sent = t.sentNext_.load(std::memory_order_acquire);
    sentNext_ = sent > ProtocolTrace::Capacity ? sent - ProtocolTrace::Capacity : 0;
    const uint64_t chunks = t.chunks_.load(std::memory_order_acquire);
    chunkNext_ = chunks > ProtocolTrace::IndexSlots ? chunks - ProtocolTrace::IndexSlots : 0;
    // Makes the first chunk read reset the reader's cutter instead of continuing from an empty
    // history.
    resync_ = true;
}

void TraceReader::SkipToEnd() {
    const ProtocolTrace& t = Trace();
    sentNext_ = t.sentNext_.load(std::memory_order_acquire);
    chunkNext_ = t.chunks_.load(std::memory_order_acquire);
    resync_ = true;
}

uint64_t TraceReader::readSent(std::vector<TraceEntry>& out) {
    const ProtocolTrace& t = Trace();
    const uint64_t end = t.sentNext_.load(std::memory_order_acquire);
    uint64_t lost = 0;
    // A reader more than Capacity entries behind skips to the oldest entry still held and counts
    // the rest as lost.
    if (end - sentNext_ > ProtocolTrace::Capacity) {
        lost += end - ProtocolTrace::Capacity - sentNext_;
        sentNext_ = end - ProtocolTrace::Capacity;
    }
    for (; sentNext_ < end; ++sentNext_) {
        const uint64_t seq = sentNext_;
        const ProtocolTrace::Slot& s = t.sent_[seq & (ProtocolTrace::SentSlots - 1)];
        const uint64_t before = s.state.load(std::memory_order_acquire);
        if (before < 2 * seq + 2) break; // still being written: read it next time
        // A larger state means a later sequence has already reused the slot, so this entry is
        // gone.
        if (before > 2 * seq + 2) {
            ++lost;
            continue;
        }
        TraceEntry e;
        e.Direction = TraceDirection::Sent;
        e.Nanos = s.nanos.load(std::memory_order_relaxed);
        const uint32_t meta = s.meta.load(std::memory_order_relaxed);
        e.DeviceType = static_cast<uint8_t>(meta & 0xFF);
        const size_t len = std::min<size_t>(meta >> 8, ProtocolTrace::MaxFrame);
        char bytes[ProtocolTrace::MaxFrame];
        // Copies whole words, so a length that is not a multiple of 8 reads the zero padding of
        // the last word too.
        for (size_t i = 0; i < len; i += 8) {
            const uint64_t w = s.words[i / 8].load(std::memory_order_relaxed);
            std::memcpy(bytes + i, &w, 8);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        // A state changed since the first load means the writer touched the slot during the copy,
        // so the copied bytes are discarded.
        if (s.state.load(std::memory_order_relaxed) != before) {
            ++lost;
            continue;
        }
        e.Bytes.assign(bytes, len);
        out.push_back(std::move(e));
    }
    return lost;
}

uint64_t TraceReader::readReceived(std::vector<TraceEntry>& out) {
    const ProtocolTrace& t = Trace();
    const uint64_t end = t.chunks_.load(std::memory_order_acquire);
    uint64_t lost = 0;
    // After such a gap the next chunk may continue a frame this reader never saw, hence the
    // resync.
    if (end - chunkNext_ > ProtocolTrace::IndexSlots) {
        lost += end - ProtocolTrace::IndexSlots - chunkNext_;
        chunkNext_ = end - ProtocolTrace::IndexSlots;
        resync_ = true;
    }
    std::vector<uint64_t> w;
    for (; chunkNext_ < end; ++chunkNext_) {
        const uint64_t pos =
            t.index_[chunkNext_ & (ProtocolTrace::IndexSlots - 1)].load(std::memory_order_relaxed);
        const auto word = [&](uint64_t i) {
            return t.log_[(pos + i) & (ProtocolTrace::LogWords - 1)].load(std::memory_order_relaxed);
        };
        // The header is read before the copy only to size it; its values are trusted after the
        // checks below.
        const uint64_t header = word(1);
        const size_t size = header & 0xFFFF;
        const uint32_t frames = (header >> 16) & 0xFFFF;
        const size_t pending = (header >> 40) & 0xFF;
        const uint64_t verdictWords = (frames + 63) / 64;
        const uint64_t total = kChunkHead + verdictWords + words(pending) + words(size);
        // A record whose first word is not this chunk's number has already been overwritten at the
        // indexed position.
        bool whole = word(0) == chunkNext_ && size <= ProtocolTrace::MaxChunk && frames <= size &&
                     pending <= ProtocolTrace::MaxFrame;
        if (whole) {
            w.resize(total);
            for (uint64_t i = 0; i < total; ++i) w[i] = word(i);
        }
        // Overwritten while it was copied, or before: the words cannot be trusted.
        std::atomic_thread_fence(std::memory_order_acquire);
        // A reservation more than one lap past pos means the writer may have overwritten part of
        // the copy. The chunk number is checked again in the copied words.
        if (!whole || t.logReserved_.load(std::memory_order_relaxed) - pos > ProtocolTrace::LogWords ||
            w[0] != chunkNext_) {
            ++lost;
            resync_ = true;
            continue;
        }
        const bool continues = ((header >> 48) & 1) != 0;
        // The type starts from the receiver's value before this chunk and is then updated frame by
        // frame.
        type_ = static_cast<uint8_t>((header >> 32) & 0xFF);
        const auto* pendingBytes = reinterpret_cast<const uint8_t*>(w.data() + kChunkHead + verdictWords);
        const auto* bytes =
            reinterpret_cast<const uint8_t*>(w.data() + kChunkHead + verdictWords + words(pending));
        if (!continues || resync_) {
            // A chunk that does not follow one this reader saw: the cutter starts where the
            // receiver's stood, when the chunk says so, otherwise empty.
            cutter_.Reset();
            if (!continues) {
                std::memcpy(cutter_.FrameBuffer, pendingBytes, pending);
                cutter_.FrameLength = static_cast<int>(pending);
            }
            resync_ = false;
        }
        const int64_t nanos = static_cast<int64_t>(w[2]);
        uint32_t k = 0;
        cutter_.Cut(bytes, size, [&](std::string_view frame) {
            // Frame k takes verdict bit k, the order in which the receiver set them; frames beyond
            // the recorded count are shown as rejected.
            const bool accepted = k < frames && ((w[kChunkHead + k / 64] >> (k % 64)) & 1) != 0;
            ++k;
            if (accepted && !frame.empty()) {
                // What the parsers did to the type, so each frame is read in its generation.
                int c = 1;
                bool err = false;
                if (frame[0] == 'T' && frame.size() == 3) {
                    type_ = DecodeNibbleByte(frame, c, err);
                } else if ((frame[0] == 'M' || frame[0] == 'm')) {
                    const uint8_t v = DecodeNibbleByte(frame, c, err);
                    // Mirrors the parsers' effect on the type: a three-character T frame sets it
                    // from its byte field, and an M or m frame sets it to its byte field when that
                    // is 1 to 9 and to 0 otherwise.
                    type_ = v >= 1 && v <= 9 ? v : 0;
                }
            }
            TraceEntry e;
            e.Nanos = nanos;
            e.Direction = accepted ? TraceDirection::Received : TraceDirection::Rejected;
            e.DeviceType = type_;
            e.Bytes.assign(frame.data(), frame.size());
            out.push_back(std::move(e));
        });
    }
    return lost;
}

uint64_t TraceReader::Read(std::vector<TraceEntry>& out) {
    std::vector<TraceEntry> sent, received;
    uint64_t lost = readReceived(received);
    lost += readSent(sent);
    // In time order; a request goes before a reply read at the same moment.
    std::vector<TraceEntry> merged;
    merged.reserve(sent.size() + received.size());
    std::merge(std::make_move_iterator(sent.begin()), std::make_move_iterator(sent.end()),
               std::make_move_iterator(received.begin()), std::make_move_iterator(received.end()),
               std::back_inserter(merged),
               [](const TraceEntry& a, const TraceEntry& b) { return a.Nanos < b.Nanos; });
    // When there are more merged entries than Capacity, only the newest Capacity entries are
    // appended.
    const size_t skip = merged.size() > ProtocolTrace::Capacity ? merged.size() - ProtocolTrace::Capacity : 0;
    out.insert(out.end(), std::make_move_iterator(merged.begin() + static_cast<std::ptrdiff_t>(skip)),
               std::make_move_iterator(merged.end()));
    return lost;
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
            // Five bytes hold a backslash, an x, two hex digits and the terminator, e.g. "\x1B"
            // for byte 0x1B.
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
    // A rejected frame is described by why it failed. An accepted or sent frame that is empty gets
    // no description.
    if (e.Direction == TraceDirection::Rejected) return rejectReason(f, e.DeviceType);
    if (f.empty()) return {};
    const bool second = IsSecondGenerationType(e.DeviceType);
    return e.Direction == TraceDirection::Sent ? describeRequest(f, second) : describeReply(f, second);
}

std::string FormatTraceLine(const TraceEntry& e) {
    return FormatTraceLine(e, DescribeEntry(e));
}

std::string FormatTraceLine(const TraceEntry& e, const std::string& meaning) {
    char time[32];
    // For example, Nanos 1234567890 prints "1.234": whole seconds, then milliseconds padded to
    // three digits.
    std::snprintf(time, sizeof time, "%lld.%03lld", static_cast<long long>(e.Nanos / 1000000000),
                  static_cast<long long>(e.Nanos / 1000000 % 1000));
    std::string line = time;
    // Rejected frames share the "<" marker with received ones; only their description tells them
    // apart.
    line += e.Direction == TraceDirection::Sent ? " > " : " < ";
    line += EscapeFrame(e.Bytes);
    if (!meaning.empty()) {
        line += "  ";
        line += meaning;
    }
    return line;
}
