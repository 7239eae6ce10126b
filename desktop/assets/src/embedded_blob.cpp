// Pulls the front-end blob into the program's read-only data with the assembler's
// .incbin: the bytes never pass through the compiler. ORVANE_UI_BLOB names the file;
// the build makes this file's object depend on it.
#include "embedded_blob.hpp"

asm(".section .rodata.orvane_ui_blob,\"a\"\n"
    ".balign 16\n"
    ".globl orvane_ui_blob_begin\n"
    ".hidden orvane_ui_blob_begin\n"
    "orvane_ui_blob_begin:\n"
    ".incbin \"" ORVANE_UI_BLOB
    "\"\n"
    ".globl orvane_ui_blob_end\n"
    ".hidden orvane_ui_blob_end\n"
    "orvane_ui_blob_end:\n"
    ".previous\n");

extern "C" const std::byte orvane_ui_blob_begin[];
extern "C" const std::byte orvane_ui_blob_end[];

namespace orvane::desktop_assets {

std::span<const std::byte> embedded_blob() { return {orvane_ui_blob_begin, orvane_ui_blob_end}; }

}  // namespace orvane::desktop_assets
