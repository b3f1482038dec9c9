#include "OVTranscribe/TinyWhisperModel.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace ov::test {

namespace {

// Sizes the loader accepts and the server runs quickly: the audio side as small as it gets, the text side
// with one layer (two would switch timestamps off) and the English vocabulary size, whose special token ids
// are fixed.
constexpr std::int32_t kVocab = 51864;
constexpr std::int32_t kAudioCtx = 16;
constexpr std::int32_t kState = 8;
constexpr std::int32_t kTextCtx = 16;
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFft = 201;
constexpr std::int32_t kEndOfText = 50256;
constexpr std::int32_t kWordToken = 1000;
constexpr std::int32_t kSpaceToken = 220;

std::uint16_t toHalf(float value) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if ((bits & 0x7FFFFFFFu) == 0 || exponent <= 0) return sign; // zero (tiny values flush to zero)
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    return static_cast<std::uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }
    void i32(std::int32_t v) { raw(&v, sizeof v); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void raw(const void* p, std::size_t n) {
        out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
    }
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        raw(s.data(), s.size());
    }

    // One tensor: dimensions, name length, type (0 f32, 1 f16), shape, name, then the data.
    void tensor(const std::string& name, std::vector<std::int32_t> shape, bool half,
                const std::vector<std::pair<std::size_t, float>>& set = {}) {
        std::size_t count = 1;
        for (auto d : shape)
            count *= static_cast<std::size_t>(d);
        i32(static_cast<std::int32_t>(shape.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(half ? 1 : 0);
        for (auto d : shape)
            i32(d);
        raw(name.data(), name.size());
        if (half) {
            std::vector<std::uint16_t> data(count, 0);
            for (auto [index, value] : set)
                data.at(index) = toHalf(value);
            raw(data.data(), data.size() * sizeof(std::uint16_t));
        } else {
            std::vector<float> data(count, 0.0f);
            for (auto [index, value] : set)
                data.at(index) = value;
            raw(data.data(), data.size() * sizeof(float));
        }
    }

    void close() {
        out_.close();
        if (!out_) throw std::runtime_error("cannot finish the model file");
    }

private:
    std::ofstream out_;
};

void block(Writer& w, const std::string& prefix, bool cross,
           const std::vector<std::pair<std::size_t, float>>& mlpBias) {
    const std::int32_t s = kState;
    w.tensor(prefix + "mlp_ln.weight", {s}, false);
    w.tensor(prefix + "mlp_ln.bias", {s}, false);
    w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, true);
    w.tensor(prefix + "mlp.0.bias", {4 * s}, false);
    w.tensor(prefix + "mlp.2.weight", {4 * s, s}, true);
    w.tensor(prefix + "mlp.2.bias", {s}, false, mlpBias);
    for (std::string kind : {std::string("attn"), std::string("cross_attn")}) {
        if (kind == "cross_attn" && !cross) continue;
        w.tensor(prefix + kind + "_ln.weight", {s}, false);
        w.tensor(prefix + kind + "_ln.bias", {s}, false);
        w.tensor(prefix + kind + ".query.weight", {s, s}, true);
        w.tensor(prefix + kind + ".query.bias", {s}, false);
        w.tensor(prefix + kind + ".key.weight", {s, s}, true);
        w.tensor(prefix + kind + ".value.weight", {s, s}, true);
        w.tensor(prefix + kind + ".value.bias", {s}, false);
        w.tensor(prefix + kind + ".out.weight", {s, s}, true);
        w.tensor(prefix + kind + ".out.bias", {s}, false);
    }
}

} // namespace

void writeTinyWhisperModel(const std::filesystem::path& path, const std::string& word) {
    Writer w(path);
    w.u32(0x67676d6c); // "ggml"
    for (std::int32_t v : {kVocab, kAudioCtx, kState, 1, 1, kTextCtx, kState, 1, 1, kMels, 1})
        w.i32(v);

    // Mel filters: zeros are fine, the audio side carries no information here.
    w.i32(kMels);
    w.i32(kFft);
    std::vector<float> filters(static_cast<std::size_t>(kMels * kFft), 0.0f);
    w.raw(filters.data(), filters.size() * sizeof(float));

    // A short vocabulary; the loader names the rest. It must hold a single space (the blank the decoder
    // suppresses at the start) and the chosen word.
    const std::int32_t written = kWordToken + 1;
    w.i32(written);
    for (std::int32_t i = 0; i < written; ++i) {
        if (i == kSpaceToken)
            w.text(" ");
        else if (i == kWordToken)
            w.text(word);
        else
            w.text("<" + std::to_string(i) + ">");
    }

    const std::int32_t s = kState;
    w.tensor("encoder.positional_embedding", {s, kAudioCtx}, false);
    w.tensor("encoder.conv1.weight", {3, kMels, s}, true);
    w.tensor("encoder.conv1.bias", {1, s}, false);
    w.tensor("encoder.conv2.weight", {3, s, s}, true);
    w.tensor("encoder.conv2.bias", {1, s}, false);
    w.tensor("encoder.ln_post.weight", {s}, false);
    w.tensor("encoder.ln_post.bias", {s}, false);
    block(w, "encoder.blocks.0.", false, {});

    // The decoder's residual stream is the token embedding plus the MLP's output bias e0. Its final norm
    // keeps only dimension 2 (gain -5) and adds 1 in dimension 1. The word's embedding is 20·e2 and the
    // end-of-text embedding 20·e1, and the logits reuse the embeddings: after any prompt token the word
    // scores about 38 and the end 20; after the word itself, the word scores about -260 and the end 20.
    w.tensor("decoder.positional_embedding", {s, kTextCtx}, false);
    w.tensor("decoder.token_embedding.weight", {s, kVocab}, true,
             {{static_cast<std::size_t>(kWordToken * s + 2), 20.0f},
              {static_cast<std::size_t>(kEndOfText * s + 1), 20.0f}});
    w.tensor("decoder.ln.weight", {s}, false, {{2, -5.0f}});
    w.tensor("decoder.ln.bias", {s}, false, {{1, 1.0f}});
    block(w, "decoder.blocks.0.", true, {{0, 1.0f}});
    w.close();
}

} // namespace ov::test
