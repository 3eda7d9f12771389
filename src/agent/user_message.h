// The run's new user message: the prompt, one line per attached file telling the model what
// it is and how to read it, and the small images inline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "llm/provider.h"
#include "workspace/attachment.h"

namespace tessa::agent {

// Images up to this size travel inline in the message.
inline constexpr std::uint64_t kInlineImageMax = 3145728;

// "512 B", "2 KB", "1.5 MB", "3.0 GB".
std::string size_text(std::uint64_t size);

// The line that describes one attachment to the model (ends with a line feed).
std::string attachment_line(const workspace::Attachment& attachment, const std::string& size);

// The user message: prompt, "[Attached files]" list, and the inline images (unreadable ones skipped).
llm::ChatMessage build_user_message(const std::string& prompt, const std::vector<workspace::Attachment>& attachments);

}  // namespace tessa::agent
