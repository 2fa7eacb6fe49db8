// A count of the changes to what the kit's windows show (components,
// lists, drawn elements): a window whose count has not moved since its last
// frame need not be drawn again. Any thread.
#ifndef VELK_INSTALLER_KIT_CHANGES_H_
#define VELK_INSTALLER_KIT_CHANGES_H_

#include <atomic>
#include <cstdint>

namespace setup::kit {

inline std::atomic<uint64_t> shown_changes{0};

inline void NoteShownChange() {
  shown_changes.fetch_add(1, std::memory_order_relaxed);
}
inline uint64_t ShownChanges() {
  return shown_changes.load(std::memory_order_relaxed);
}

}  // namespace setup::kit

#endif  // VELK_INSTALLER_KIT_CHANGES_H_
