// settings.json: where it lives, the strict reader and the writer of its exact bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace tessa::config {

// The application-data folder joined with "settings.json"; the folder is created when missing.
// Throws tessa::Error ("no app data dir", or the system's text when the folder cannot be made).
std::filesystem::path settings_path();

// The longest text a settings field holds, in bytes (a model id, a URL, a folder path).
inline constexpr std::size_t kSettingsTextLimit = 4096;

// The largest settings file that is read; a bigger one is damaged.
inline constexpr std::size_t kSettingsFileLimit = 1u << 20;

// Reads a settings file's text strictly: one JSON object, known keys typed exactly, no key twice,
// nothing but blanks after it, no text longer than kSettingsTextLimit, no NUL character in a
// folder path; missing keys take the defaults. Throws tessa::Error on any fault.
core::Settings parse_settings(std::string_view text);

// The file's exact bytes: two-space indent, twelve keys in order, no line break at the end.
std::string render_settings(const core::Settings& settings);

// Writes the record to settings_path() atomically. Throws tessa::Error with the system's text.
void write_settings(const core::Settings& settings);

}  // namespace tessa::config
