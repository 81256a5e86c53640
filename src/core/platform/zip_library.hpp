#pragma once

#include <string>

#include <zip.h>

namespace orvella::zip_library {

// libzip's entry points that the program uses. Only the encoder installer
// unpacks archives, and libzip brings libcrypto along; linked at start, the
// two kept about 1.8 MB resident in every window process. The library is
// opened at the first archive instead.
struct Api {
    decltype(&zip_error_init) error_init = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
    decltype(&zip_error_strerror) error_strerror = nullptr;
    decltype(&zip_source_buffer_create) source_buffer_create = nullptr;
    decltype(&zip_source_free) source_free = nullptr;
    decltype(&zip_open_from_source) open_from_source = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_get_num_entries) get_num_entries = nullptr;
    decltype(&zip_stat_init) stat_init = nullptr;
    decltype(&zip_stat_index) stat_index = nullptr;
    decltype(&zip_file_get_external_attributes) file_get_external_attributes = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
    decltype(&zip_strerror) strerror = nullptr;
    decltype(&zip_file_strerror) file_strerror = nullptr;
};

// The library, opened once for the process; null when it cannot be opened,
// with the reason in `failure` when one is given.
const Api* api(std::string* failure = nullptr);

}  // namespace orvella::zip_library
