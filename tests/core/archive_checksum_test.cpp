/*
 * Checks the reading of checksum texts and the splitting of download addresses. parse takes a text
 * and the archive's name and gives the digest in lower case or an error; two tables of named texts
 * cover what it accepts and what it refuses. file_name_of and origin_of work on addresses, one for
 * the archive's name, the other for scheme, host and port.
 */
#include <gtest/gtest.h>

#include "core/services/archive_checksum.hpp"

namespace orvella::archive_checksum {
namespace {

// 64 hexadecimal digits in lower case, the form parse returns; the refused cases cut it to 63
// digits or extend it to 65.
const std::string HEX = "db580001caa24ac104c8cb856cd113a87b0a443f7bdf47d8c12b1d740584a2ec";
const std::string NAME = "ffmpeg-8.1.2-essentials_build.zip";

std::string upper(std::string text)
{
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, hence the step through unsigned
        // char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(ChecksumFile, TakesOneDigestOptionallyNamingThisArchive)
{
    const std::pair<const char*, std::string> accepted[] = {
        {"DigestAlone", HEX},
        {"DigestAndLineBreak", HEX + "\n"},
        {"WindowsLineBreak", HEX + "\r\n"},
        {"Sha256sumText", HEX + "  " + NAME + "\n"},
        {"Sha256sumBinaryMark", HEX + " *" + NAME},
        {"TabBeforeName", HEX + "\t" + NAME},
        {"UpperCaseDigest", upper(HEX) + "  " + NAME},
        {"TrailingBlanks", HEX + "  \n"},
    };
    for (const auto& [name, text] : accepted) {
        const auto digest = parse(text, NAME);
        ASSERT_TRUE(digest.ok()) << name << ": " << digest.error().message;
        EXPECT_EQ(digest.value(), HEX) << name;
    }
}

TEST(ChecksumFile, RefusesAnythingElse)
{
    // One line break after the digest is accepted above, a second one is refused. TwoLines fails
    // although its first line names the right archive.
    const std::pair<const char*, std::string> refused[] = {
        {"Empty", ""},
        {"ShortDigest", HEX.substr(0, 63)},
        {"LongDigest", HEX + "0"},
        {"NotHex", "g" + HEX.substr(1)},
        {"OtherFile", HEX + "  ffmpeg-7.0-essentials_build.zip"},
        {"NameWithPath", HEX + "  packages/" + NAME},
        {"TwoLines", HEX + "  " + NAME + "\n" + HEX + "  other.zip\n"},
        {"BlankLineAfter", HEX + "\n\n"},
        {"LeadingBlank", " " + HEX},
        {"HtmlPage", "<html><body>" + HEX + "</body></html>"},
        {"Sha512Line", HEX + HEX + "  " + NAME},
    };
    for (const auto& [name, text] : refused) {
        EXPECT_FALSE(parse(text, NAME).ok()) << name;
    }
}

TEST(ChecksumFile, NamesAndOrigins)
{
    EXPECT_EQ(file_name_of("https://h/a/b/" + NAME), NAME);
    EXPECT_EQ(file_name_of("https://h/a/ffmpeg.zip?x=1#y"), "ffmpeg.zip");

    // Scheme and host come back in lower case and a port is kept, while path, query and fragment
    // are dropped. User information, a missing scheme or a missing host gives no origin.
    const std::pair<const char*, std::optional<std::string>> origins[] = {
        {"https://www.gyan.dev/ffmpeg/builds/x.zip", "https://www.gyan.dev"},
        {"HTTPS://WWW.Gyan.Dev", "https://www.gyan.dev"},
        {"http://127.0.0.1:8080/a?b", "http://127.0.0.1:8080"},
        {"https://h#frag", "https://h"},
        {"https://user@evil.example/x", std::nullopt},
        {"no-scheme/x", std::nullopt},
        {"https:///path", std::nullopt},
        {"://h/x", std::nullopt},
    };
    for (const auto& [url, origin] : origins) {
        EXPECT_EQ(origin_of(url), origin) << url;
    }
}

}  // namespace
}  // namespace orvella::archive_checksum
