#pragma once
// The program's own icon, carried inside the program: the bytes of desktop/icons/tarvoip.ico
// (32 × 32 first, then 16 × 16 and 48 × 48, all 32 bits per pixel).
#include <string_view>

namespace tarvo {

std::string_view programIconIco();

}  // namespace tarvo
