// The depth-first walk of tree_walk.h for wide trees: helper threads list the folders the walk
// will enter next (in the order it will enter them) while it visits the entries of the ones
// listed, so that a tree of many folders is not listed one folder at a time. What the walk
// yields and its order are those of walk_tree: each folder is listed once, by whichever thread
// gets to it first, and the walk itself takes the listings in its own order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "tools/tree_walk.h"
#include "util/fd.h"

namespace tessa::tools {

// One folder's entries as the system lists them, with the open folder.
struct FolderListing {
  util::Fd fd;
  std::string names;  // each name with its NUL
  std::vector<walk_detail::Item> items;
};

// Lists an open folder: its entries without "." and ".."; null when it cannot be read. Checks
// `cancel` between reads of the listing.
std::unique_ptr<FolderListing> list_folder(util::Fd folder, const core::CancelFlag& cancel);
// Lists the folder at `path` (no link followed at its end); null when it cannot be opened.
std::unique_ptr<FolderListing> list_folder(const std::string& path, const core::CancelFlag& cancel);

// The helper threads and the folders handed to them. A folder handed over is listed by a helper
// or, when none has begun it by the time the walk needs it, by the walk itself.
class FolderReadAhead {
 public:
  struct Request;

  explicit FolderReadAhead(unsigned helpers);
  ~FolderReadAhead();  // stops the helpers and drops what they listed
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // Hands over the folder at `path`; `order` is its place in the walk (the positions of it and the
  // folders above it among their folders' entries), which decides what is listed first.
  std::shared_ptr<Request> submit(std::string path, std::vector<std::uint32_t> order);
  // The listing of a folder handed over (null when it cannot be opened).
  std::unique_ptr<FolderListing> take(const std::shared_ptr<Request>& request, const core::CancelFlag& cancel);
  // A folder handed over that the walk will not enter.
  void drop(const std::shared_ptr<Request>& request);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

namespace walk_detail {

template <typename Visit, typename MayEnter>
bool walk_listed(std::unique_ptr<FolderListing> listing, std::string& path, const std::vector<std::uint32_t>& order,
                 int depth, int max_depth, Visit& visit, MayEnter& may_enter, FolderReadAhead& ahead,
                 const core::CancelFlag& cancel) {
  const int dir_fd = listing->fd.get();
  const std::size_t base_len = path.size();
  // The folders below this one that the walk may enter are handed over first, in walk order.
  std::vector<std::shared_ptr<FolderReadAhead::Request>> requests(listing->items.size());
  if (depth + 1 < max_depth) {
    for (std::size_t i = 0; i < listing->items.size(); ++i) {
      const Item& item = listing->items[i];
      if (item.type != DT_DIR) continue;
      const std::string_view name(listing->names.data() + item.name_at, item.name_len);
      if (!may_enter(name)) continue;
      set_entry_path(path, base_len, name);
      auto child_order = order;
      child_order.push_back(static_cast<std::uint32_t>(i));
      requests[i] = ahead.submit(path, std::move(child_order));
    }
  }
  bool go_on = true;
  std::size_t i = 0;
  for (; i < listing->items.size(); ++i) {
    const Item& item = listing->items[i];
    const char* c_name = listing->names.data() + item.name_at;
    const std::string_view name(c_name, item.name_len);
    set_entry_path(path, base_len, name);
    const Next next = visit_entry(path, name, item.type, dir_fd, c_name, depth, max_depth, visit, cancel);
    if (next == Next::Stop) {
      go_on = false;
      break;
    }
    if (next == Next::Pass) {
      if (requests[i]) ahead.drop(requests[i]);
      continue;
    }
    auto child = requests[i] ? ahead.take(requests[i], cancel) : list_folder(path, cancel);
    if (!child) continue;  // an unreadable folder is passed over
    auto child_order = order;
    child_order.push_back(static_cast<std::uint32_t>(i));
    if (!walk_listed(std::move(child), path, child_order, depth + 1, max_depth, visit, may_enter, ahead, cancel)) {
      go_on = false;
      break;
    }
  }
  for (; i < listing->items.size(); ++i)
    if (requests[i]) ahead.drop(requests[i]);
  path.resize(base_len);
  return go_on;
}

}  // namespace walk_detail

// walk_tree with `helpers` threads listing ahead the folders for which `may_enter(name)` is true
// (the walk's visit is expected to skip the others).
template <typename Visit, typename MayEnter>
bool walk_tree_ahead(const std::string& start, int max_depth, Visit visit, MayEnter may_enter, unsigned helpers,
                     const core::CancelFlag& cancel = {}) {
  const std::string root = start.empty() ? "." : start;
  util::Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));  // links to the start followed
  if (!folder) return true;
  auto listing = list_folder(std::move(folder), cancel);
  if (!listing) return true;
  FolderReadAhead ahead(helpers);
  std::string path = start;
  return walk_detail::walk_listed(std::move(listing), path, {}, 0, max_depth, visit, may_enter, ahead, cancel);
}

}  // namespace tessa::tools
