#include "OVProtocol/MediaDatagram.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ov;

namespace {

Bytes fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

Bytes counterToken() {
    Bytes t(16);
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<std::uint8_t>(i);
    return t;
}

const std::string tokenHex = "00010203 04050607 08090A0B 0C0D0E0F ";

std::vector<std::int16_t> ramp(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(static_cast<int>(i * 137) % 65536 - 32768);
    return s;
}

void expectSame(const FixedMediaDatagram& f, const MediaDatagram& d) {
    EXPECT_EQ(f.kind, d.kind);
    EXPECT_EQ(Bytes(f.token.begin(), f.token.end()), d.token);
    EXPECT_EQ(f.sequence, d.sequence);
    EXPECT_EQ(f.timestamp, d.timestamp);
    EXPECT_EQ(f.hasRedundancy, d.hasRedundancy);
    EXPECT_EQ(std::vector<std::int16_t>(f.samples().begin(), f.samples().end()), d.samples);
}

} // namespace

TEST(MediaKind, FromRawValue) {
    EXPECT_EQ(mediaKindFromRaw(0), MediaKind::voice);
    EXPECT_EQ(mediaKindFromRaw(1), MediaKind::silence);
    EXPECT_EQ(mediaKindFromRaw(2), MediaKind::test);
    for (int raw : {3, 4, 15, 255})
        EXPECT_FALSE(mediaKindFromRaw(static_cast<std::uint8_t>(raw))) << raw;
}

// Exact bytes both ways, through the allocating and the fixed-storage APIs. One fixed datagram is reused
// across cases, as a receive thread does, so stale samples from a longer frame would show.
TEST(MediaDatagram, GoldenDatagrams) {
    struct Case {
        const char* name;
        MediaDatagram value;
        std::string hex;
    };
    const std::vector<Case> cases{
        {"voice, header integers big-endian, samples little-endian",
         {MediaKind::voice, counterToken(), 1, 480, false, {0x1234, -2, 0, 32767, -32768}},
         "4F 20 00 00 " + tokenHex + "00000001 000001E0 3412 FEFF 0000 FF7F 0080"},
        {"silence is the bare header",
         {MediaKind::silence, counterToken(), 0xFFFFFFFF, 0x01020304, false, {}},
         "4F 21 00 00 " + tokenHex + "FFFFFFFF 01020304"},
        {"test with redundancy, one sample",
         {MediaKind::test, Bytes(16, 0xAB), 0x80000000, 0, true, {-1}},
         "4F 22 01 00 ABABABAB ABABABAB ABABABAB ABABABAB 80000000 00000000 FFFF"},
    };
    FixedMediaDatagram fixed;
    fixed.sampleCount = 480;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wire = fromHex(c.hex);
        auto encoded = c.value.encoded();
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, wire);
        EXPECT_EQ(encoded->capacity(), wire.size());
        EXPECT_EQ(MediaDatagram::parse(wire), c.value);

        std::array<std::uint8_t, MediaWire::maxDatagramSize> buffer{};
        auto size = encodeMediaDatagram(c.value.kind, c.value.token, c.value.sequence, c.value.timestamp,
                                        c.value.hasRedundancy, c.value.samples, buffer);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), wire);
        ASSERT_TRUE(parseMediaDatagram(wire, fixed));
        expectSame(fixed, c.value);
    }
}

TEST(MediaDatagram, RoundTripsEveryFrameLength) {
    for (std::size_t n : {1u, 2u, 239u, 479u, 480u}) {
        MediaDatagram d{MediaKind::voice, counterToken(), static_cast<std::uint32_t>(n), 7, false, ramp(n)};
        auto wire = d.encoded();
        ASSERT_TRUE(wire) << n;
        EXPECT_EQ(wire->size(), MediaWire::headerSize + 2 * n);
        EXPECT_EQ(MediaDatagram::parse(*wire), d) << n;
    }
}

TEST(MediaDatagram, EncoderRefusesValuesThatBreakTheFormat) {
    struct Case {
        const char* name;
        MediaDatagram value;
    };
    const std::vector<Case> cases{
        {"15-byte token", {MediaKind::voice, Bytes(15, 1), 0, 0, false, {1}}},
        {"17-byte token", {MediaKind::voice, Bytes(17, 1), 0, 0, false, {1}}},
        {"no token", {MediaKind::silence, Bytes{}, 0, 0, false, {}}},
        {"481 samples", {MediaKind::voice, counterToken(), 0, 0, false, ramp(481)}},
        {"silence with a sample", {MediaKind::silence, counterToken(), 0, 0, false, {0}}},
        {"voice without samples", {MediaKind::voice, counterToken(), 0, 0, false, {}}},
        {"test without samples", {MediaKind::test, counterToken(), 0, 0, false, {}}},
        {"kind outside the set", {static_cast<MediaKind>(0x13), counterToken(), 0, 0, false, {1}}},
    };
    std::array<std::uint8_t, 2 * MediaWire::maxDatagramSize> buffer{};
    for (const auto& c : cases) {
        EXPECT_FALSE(c.value.encoded()) << c.name;
        EXPECT_EQ(encodeMediaDatagram(c.value.kind, c.value.token, 0, 0, false, c.value.samples, buffer), 0u)
            << c.name;
    }
}

TEST(MediaDatagram, EncoderIntoBufferRefusesAShortBuffer) {
    auto samples = ramp(480);
    std::vector<std::uint8_t> buffer(MediaWire::maxDatagramSize - 1, 0xEE);
    EXPECT_EQ(encodeMediaDatagram(MediaKind::voice, counterToken(), 0, 0, false, samples, buffer), 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xEE));
    buffer.resize(MediaWire::headerSize);
    EXPECT_EQ(encodeMediaDatagram(MediaKind::silence, counterToken(), 0, 0, false, {}, buffer), 28u);
}

TEST(MediaDatagram, ParserRefusesMalformedDatagrams) {
    const auto voice = *MediaDatagram{MediaKind::voice, counterToken(), 1, 480, false, ramp(480)}.encoded();
    const auto silence = *MediaDatagram{MediaKind::silence, counterToken(), 1, 480, false, {}}.encoded();
    auto edit = [](Bytes b, std::function<void(Bytes&)> f) {
        f(b);
        return b;
    };
    auto cut = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + static_cast<long>(n));
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases{
        {"empty", {}},
        {"27 bytes of a valid header", cut(silence, 27)},
        {"one byte", {MediaWire::magic}},
        {"wrong magic", edit(silence, [](Bytes& b) { b[0] = 0x4E; })},
        {"version 1", edit(voice, [](Bytes& b) { b[1] = 0x12; })},
        {"version 3", edit(voice, [](Bytes& b) { b[1] = 0x30; })},
        {"version 0", edit(silence, [](Bytes& b) { b[1] = 0x01; })},
        {"kind 3", edit(voice, [](Bytes& b) { b[1] = 0x23; })},
        {"kind 15", edit(voice, [](Bytes& b) { b[1] = 0x2F; })},
        {"odd length 29", cut(voice, 29)},
        {"odd length 987", cut(voice, 987)},
        {"990 bytes", edit(voice,
                           [](Bytes& b) {
                               b.insert(b.end(), {0, 0});
                           })},
        {"1500 bytes", edit(voice, [](Bytes& b) { b.resize(1500); })},
        {"silence with one sample", edit(silence,
                                         [](Bytes& b) {
                                             b.insert(b.end(), {1, 0});
                                         })},
        {"voice without samples", cut(voice, 28)},
        {"test without samples", edit(cut(voice, 28), [](Bytes& b) { b[1] = 0x22; })},
    };
    FixedMediaDatagram fixed;
    for (const auto& c : cases) {
        // Exactly sized copies, so that a read past the end shows under the address sanitizer.
        Bytes exact(c.bytes);
        exact.shrink_to_fit();
        EXPECT_FALSE(MediaDatagram::parse(exact)) << c.name;
        EXPECT_FALSE(parseMediaDatagram(exact, fixed)) << c.name;
    }
}

TEST(MediaDatagram, ParserIgnoresReservedBitsAndAcceptsShortFrames) {
    const MediaDatagram base{MediaKind::voice, counterToken(), 5, 2400, false, {0x1234}};
    auto wire = *base.encoded();
    ASSERT_EQ(wire.size(), 30u);
    EXPECT_EQ(MediaDatagram::parse(wire), base);

    wire[2] = 0xFE;
    wire[3] = 0x5A;
    EXPECT_EQ(MediaDatagram::parse(wire), base);

    wire[2] = 0x01;
    auto redundant = base;
    redundant.hasRedundancy = true;
    EXPECT_EQ(MediaDatagram::parse(wire), redundant);

    wire[1] = 0x22;
    auto test = MediaDatagram::parse(wire);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->kind, MediaKind::test);
}
