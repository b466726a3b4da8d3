#!/usr/bin/env python3
"""Writes program_icon.cpp from tarvoip.ico, so the program carries its icon inside.
Run after changing the icon: python3 desktop/icons/embed_icon.py"""
import pathlib

here = pathlib.Path(__file__).resolve().parent
data = (here / "tarvoip.ico").read_bytes()
rows = []
for i in range(0, len(data), 16):
    rows.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 16]) + ",")
body = "\n".join(rows)
(here / "program_icon.cpp").write_text(f"""// Generated from tarvoip.ico by embed_icon.py; do not edit.
#include "desktop/icons/program_icon.h"

namespace tarvo {{
namespace {{
// clang-format off
const unsigned char kIcon[{len(data)}] = {{
{body}
}};
// clang-format on
}}  // namespace

std::string_view programIconIco() {{
    return std::string_view(reinterpret_cast<const char*>(kIcon), sizeof kIcon);
}}

}}  // namespace tarvo
""")
