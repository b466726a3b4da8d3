#include "support/profile.h"

#include "platform/files.h"
#include "support/text_codec.h"

namespace tarvo {

std::string readProfileString(const std::string& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue) {
    (void)file, (void)section, (void)key;
    return std::string(defaultValue);
}

bool writeProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    (void)file, (void)section, (void)key, (void)value;
    return false;
}

bool deleteProfileKey(const std::string& file, std::string_view section, std::string_view key) {
    (void)file, (void)section, (void)key;
    return false;
}

bool deleteProfileSection(const std::string& file, std::string_view section) {
    (void)file, (void)section;
    return false;
}

}  // namespace tarvo
