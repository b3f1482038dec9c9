#include "OrvantaMac/Model/OpenedBackup.hpp"

#include "OVFoundation/Json.hpp"
#include "OVPersistence/TOVXContainer.hpp"
#include "OVServerKit/Engine/ShowArchive.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ov {

namespace {

constexpr const char* kEmpty = "p.restore.emptyFile";
constexpr const char* kTooLarge = "p.restore.tooLarge";
constexpr const char* kDamaged = "p.restore.damaged";
constexpr const char* kNotBackup = "p.restore.notBackup";
constexpr const char* kNewerVersion = "p.restore.newerVersion";

// Reads the whole document as parser events, keeping only the top object's "format" when it is text.
// Nothing is built, so a large or deeply nested file costs no memory.
class FormatReader {
public:
    using Number = json::Json::number_integer_t;
    using Unsigned = json::Json::number_unsigned_t;

    const std::string& format() const { return format_; }
    bool topIsObject() const { return topIsObject_; }

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Number) { return true; }
    bool number_unsigned(Unsigned) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool binary(json::Json::binary_t&) { return true; }
    bool string(std::string& value) {
        if (depth_ == 1 && key_ == "format") format_ = value;
        return true;
    }
    bool key(std::string& name) {
        if (depth_ != 1) return true;
        key_ = name;
        // A repeated key counts with its last value, as a parser building the document takes it.
        if (key_ == "format") format_.clear();
        return true;
    }
    bool start_object(std::size_t) {
        if (depth_ == 0) topIsObject_ = true;
        ++depth_;
        return true;
    }
    bool end_object() { return --depth_, true; }
    bool start_array(std::size_t) { return ++depth_, true; }
    bool end_array() { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    std::size_t depth_ = 0;
    bool topIsObject_ = false;
    std::string key_;
    std::string format_;
};

} // namespace

BackupFileCheck checkBackupFile(ByteView file) {
    if (file.empty()) return {BackupFileKind::neither, kEmpty};
    // Neither import reads a larger file.
    if (file.size() > maxArchiveFileBytes) return {BackupFileKind::neither, kTooLarge};
    if (TOVXContainer::hasMagic(file)) {
        // The container's own header reader: a file cut short (in a copy, a download) is damaged, one
        // written by a newer build cannot be opened here. The seal is the import's to check.
        if (const auto problem = TOVXContainer::headerProblem(file)) {
            return {BackupFileKind::neither,
                    *problem == ContainerError::Kind::newerStructure ? kNewerVersion : kDamaged};
        }
        return {BackupFileKind::system, nullptr};
    }
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    FormatReader reader;
    bool parsed = false;
    try {
        parsed = json::Json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    const bool showFormat = reader.topIsObject() && reader.format() == ShowArchive::formatName;
    if (showFormat)
        return parsed ? BackupFileCheck{BackupFileKind::show, nullptr}
                      : BackupFileCheck{BackupFileKind::neither, kDamaged};
    return {BackupFileKind::neither, kNotBackup};
}

} // namespace ov
