// ZIP archives from the internet: listed, read and extracted into a fresh
// folder. Nothing may land outside it, no link may be made, and no more than
// the cap may be written.
#include <filesystem>

#include "core/platform/zip_archive.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t CAP = std::uint64_t{8} << 20;

void check_member_path(std::string_view name)
{
    const auto relative = orvella::zip_archive::safe_relative_path(name);
    if (!relative) {
        return;
    }
    FUZZ_CHECK(!relative->empty() && relative->is_relative() && !relative->has_root_name());
    for (const auto& part : *relative) {
        FUZZ_CHECK(part != ".." && part != "." && !part.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    static const fuzz::Scratch scratch;
    const std::string_view bytes = fuzz::as_text(data, size);
    fuzz::never_throws([&] {
        check_member_path(bytes);
        auto archive = zip_archive::Archive::open(bytes);
        if (!archive) {
            FUZZ_CHECK(!archive.error().message.empty());
            return;
        }
        const auto& members = archive.value()->members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            check_member_path(members[i].name);
            const auto content = archive.value()->read(i, CAP);
            FUZZ_CHECK(!content || content.value().size() <= CAP);
        }
        FUZZ_CHECK(!archive.value()->read(members.size(), CAP));

        scratch.clear();
        const fs::path folder = scratch.root() / "into";
        fs::create_directory(folder);
        const auto extracted = zip_archive::extract_all(*archive.value(), folder, CAP);
        FUZZ_CHECK(extracted || !extracted.error().message.empty());

        // Everything written is below the folder: the scratch root holds the
        // folder alone, and below it only plain files and folders, within the cap.
        std::size_t beside = 0;
        for (const auto& entry : fs::directory_iterator(scratch.root())) {
            beside += entry.path() != folder ? 1 : 0;
        }
        FUZZ_CHECK(beside == 0);
        std::uintmax_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto status = entry.symlink_status();
            FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
            if (fs::is_regular_file(status)) {
                total += entry.file_size();
            }
        }
        FUZZ_CHECK(total <= CAP);
    });
    return 0;
}
