#include "OVFoundation/Json.hpp"

namespace ov::json {

void expectObject(const Json& j, std::string_view what) {
    if (!j.is_object()) throw DecodeError(std::string(what) + ": expected an object");
}

std::string dump(const Json& j) {
    try {
        return j.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        throw EncodeError(e.what());
    }
}

std::string dumpPretty(const Json& j) {
    try {
        return j.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        throw EncodeError(e.what());
    }
}

std::optional<Json> parse(std::string_view text) {
    // The parser is iterative, so deep nesting costs memory but never the stack; invalid UTF-8 inside
    // strings is refused by its lexer.
    Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (out.is_discarded()) return std::nullopt;
    return out;
}

} // namespace ov::json
