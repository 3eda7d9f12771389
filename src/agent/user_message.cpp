/*
 * Turns a prompt and its attachments into one chat message with the user role. A first pass adds a
 * line of text per attachment, worded by the file's kind, MIME type, name and size. A second pass
 * collects the small images as data URLs. Both passes ask the same size test, so a change to it
 * shifts the wording and the image list together.
 */
#include "agent/user_message.h"

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/text.h"
#include "workspace/attachments.h"

namespace tessa::agent {
namespace {

// The path as one POSIX shell word: single quotes, each ' written as '\''.
std::string shell_quote(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The limit itself still counts as inline: 3145728 bytes pass, 3145729 do not.
bool inline_image(const workspace::Attachment& a) { return a.kind == "image" && a.size <= kInlineImageMax; }

}  // namespace

// Units step by 1024 and the format rounds: 1023 gives "1023 B", 1536 gives "2 KB", 1572864 gives
// "1.5 MB".
std::string size_text(std::uint64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  const double d = static_cast<double>(size);
  if (size < 1048576) return fmt::format("{:.0f} KB", d / 1024);
  if (size < 1073741824) return fmt::format("{:.1f} MB", d / 1048576);
  return fmt::format("{:.1f} GB", d / 1073741824);
}

// The first matching test wins, so order matters: the "too large" wording for images relies on the
// inline case having returned already.
std::string attachment_line(const workspace::Attachment& a, const std::string& size) {
  if (inline_image(a))
    return fmt::format("- {} (image, {}, {}) at {} - shown to you in this message.\n", a.name, a.mime, size, a.path);
  if (a.kind == "image")
    return fmt::format("- {} (image, {}, {}) at {} - too large to send inline; read it from that path.\n", a.name,
                       a.mime, size, a.path);
  // The path appears twice: plain for reading, and quoted inside the ffmpeg command so that blanks
  // or quotes in it do not split the word.
  if (a.kind == "video")
    return fmt::format(
        "- {} (video, {}, {}) at {} - saved on disk. You cannot watch it; extract frames with ffmpeg (for example "
        "`ffmpeg -i {} -vf fps=1 frames/%03d.png`) if you need to inspect it.\n",
        a.name, a.mime, size, a.path, shell_quote(a.path));
  if (a.kind == "audio")
    return fmt::format("- {} (audio, {}, {}) at {} - saved on disk; you cannot listen to it.\n", a.name, a.mime, size,
                       a.path);
  if (a.mime == "application/pdf")
    return fmt::format(
        "- {} (PDF, {}, {}) at {} - a document, saved on disk. Extracting its text is often awkward; `take_screenshot` "
        "with this path opens it and captures real pixels, which is usually the fastest way to read it.\n",
        a.name, size, a.mime, a.path);
  if (auto hint = workspace::office_text_hint(a.name))
    return fmt::format(
        "- {} ({}, {}) at {} - an Office file, which is really a ZIP of XML. Its text can be read without any extra "
        "tools: copy it to a .zip, expand it, then take the text from {} (for example `unzip -p FILE "
        "word/document.xml`).\n",
        a.name, a.mime, size, a.path, *hint);
  // Lower-cased so that OLD.XLS matches too. A .docx name does not end in ".doc", so it cannot
  // land here by its suffix.
  const std::string lower = util::ascii_lower(a.name);
  if (lower.ends_with(".doc") || lower.ends_with(".xls") || lower.ends_with(".ppt"))
    return fmt::format(
        "- {} ({}, {}) at {} - an older Office file in the binary format, so its text is not directly readable. Ask "
        "the user to re-save it as .docx/.xlsx/.pptx, or convert it with LibreOffice (soffice --headless "
        "--convert-to docx).\n",
        a.name, a.mime, size, a.path);
  return fmt::format("- {} ({}, {}) at {} - read it from that path.\n", a.name, a.mime, size, a.path);
}

llm::ChatMessage build_user_message(const std::string& prompt, const std::vector<workspace::Attachment>& attachments) {
  llm::ChatMessage message;
  message.role = "user";
  message.content = prompt;
  if (!attachments.empty()) {
    message.content += "\n\n[Attached files]\n";
    for (const auto& a : attachments) message.content += attachment_line(a, size_text(a.size));
  }
  std::vector<std::string> images;
  for (const auto& a : attachments) {
    if (!inline_image(a)) continue;
    // A ready preview is used as it is, which saves reading and encoding the file.
    if (a.previewDataUrl) {
      images.push_back(*a.previewDataUrl);
      continue;
    }
    try {
      // Base64 turns 3 bytes into 4 characters, so an image at the limit adds 4194304 characters
      // to the message.
      images.push_back(
          fmt::format("data:{};base64,{}", a.mime, util::base64_encode(util::read_file(a.path, kInlineImageMax))));
    } catch (const std::exception&) {
      // An unreadable image is left out; its line still stands.
    }
  }
  if (!images.empty()) message.images = std::move(images);
  return message;
}

}  // namespace tessa::agent
