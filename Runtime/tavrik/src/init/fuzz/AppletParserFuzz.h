#pragma once
// The applet's ".mcf" line parser under the fuzz target of ".mcf" files: reads
// the file at path (holding text), then writes it anew and reads that back.
#include <cstdint>
#include <string>
#include <string_view>

void fuzzAppletConfigParser(const std::string& path, std::string_view text, uint8_t selector);
