// The grep tool's search of one file: reading a small file whole, finding an ASCII-case-insensitive
// literal in it with vector compares, and its matching lines (trimmed, cut, numbered).
#pragma once

#include <immintrin.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::tools::grep_text {

constexpr std::size_t kGrepMatches = 200;  // hits in one answer
constexpr off_t kGrepMaxBytes = 1000000;   // larger files are not searched

inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c; }
inline bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Finds the ASCII-case-insensitive occurrences of a lower-cased needle in a buffer. Candidates
// come from comparing the needle's first and last bytes against 32 positions at a time where the
// processor has AVX2, else 16.
class Finder {
 public:
  explicit Finder(std::string_view needle) : needle_(needle), avx2_(__builtin_cpu_supports("avx2")) {
    const auto first = static_cast<unsigned char>(needle.front());
    const auto last = static_cast<unsigned char>(needle.back());
    first_ = _mm_set1_epi8(static_cast<char>(first));
    last_ = _mm_set1_epi8(static_cast<char>(last));
    first_mask_ = _mm_set1_epi8(is_lower_letter(first) ? 0x20 : 0);
    last_mask_ = _mm_set1_epi8(is_lower_letter(last) ? 0x20 : 0);
  }

  // The first occurrence at or after `from`, or npos.
  std::size_t find(std::string_view hay, std::size_t from) const {
    const std::size_t m = needle_.size();
    if (hay.size() < m) return std::string_view::npos;
    const std::size_t end = hay.size() - m + 1;  // a match starts before this
    const char* p = hay.data();
    std::size_t i = from;
    std::size_t at = avx2_ ? scan_avx2(p, i, end) : std::string_view::npos;
    if (at == std::string_view::npos) at = scan_sse2(p, i, end);
    if (at != std::string_view::npos) return at;
    for (; i < end; ++i)
      if (fold(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(needle_[0]) && middle_equal(p + i) &&
          fold(static_cast<unsigned char>(p[i + m - 1])) == static_cast<unsigned char>(needle_[m - 1]))
        return i;
    return std::string_view::npos;
  }

 private:
  // Scan whole vectors of start positions from `i` (left after the last one scanned); a match or npos.
  __attribute__((target("avx2"))) std::size_t scan_avx2(const char* p, std::size_t& i, std::size_t end) const {
    const std::size_t m = needle_.size();
    const __m256i first = _mm256_broadcastsi128_si256(first_), last = _mm256_broadcastsi128_si256(last_);
    const __m256i first_mask = _mm256_broadcastsi128_si256(first_mask_);
    const __m256i last_mask = _mm256_broadcastsi128_si256(last_mask_);
    for (; i + 32 <= end; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m - 1));
      const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_mask), first),
                                           _mm256_cmpeq_epi8(_mm256_or_si256(b, last_mask), last));
      const std::size_t at = first_candidate(p, i, static_cast<unsigned>(_mm256_movemask_epi8(hit)));
      if (at != std::string_view::npos) return at;
    }
    return std::string_view::npos;
  }

  std::size_t scan_sse2(const char* p, std::size_t& i, std::size_t end) const {
    const std::size_t m = needle_.size();
    for (; i + 16 <= end; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
      const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_mask_), first_),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, last_mask_), last_));
      const std::size_t at = first_candidate(p, i, static_cast<unsigned>(_mm_movemask_epi8(hit)));
      if (at != std::string_view::npos) return at;
    }
    return std::string_view::npos;
  }

  // The first of the candidates at p + i + (each set bit's index) whose middle matches, or npos.
  std::size_t first_candidate(const char* p, std::size_t i, unsigned bits) const {
    for (; bits; bits &= bits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
      if (middle_equal(p + at)) return at;
    }
    return std::string_view::npos;
  }

  bool middle_equal(const char* at) const {
    for (std::size_t k = 1; k + 1 < needle_.size(); ++k)
      if (fold(static_cast<unsigned char>(at[k])) != static_cast<unsigned char>(needle_[k])) return false;
    return true;
  }

  std::string needle_;
  bool avx2_;
  __m128i first_, last_, first_mask_, last_mask_;
};

// One matching line: its number and its trimmed, cut text.
struct Hit {
  std::uint64_t line;
  std::string text;
};

// Reads a regular file of at most kGrepMaxBytes into `buffer`, which only grows (so that its bytes
// are not cleared for every file); gives the file's text in it, or nothing to skip the file.
// `dir_fd` is the folder holding `name`, or AT_FDCWD with `name` a full path.
std::optional<std::string_view> read_small_file(int dir_fd, const char* name, std::string& buffer);

// Adds the matching lines of one file's text to `hits`, up to kGrepMatches in all (no more can be
// answered); a file that is not UTF-8 text adds none. `finder` is null for the empty query, which
// every line matches; `query_size` is the query's length in bytes.
void search_text(const Finder* finder, std::size_t query_size, std::string_view text, std::vector<Hit>& hits);

}  // namespace tessa::tools::grep_text
