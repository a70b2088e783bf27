// Level 0 of the text machine, on every processor: no way of its own, the
// plain machine's loops and the plan's kernel take all text.
#include "textmachine/level.h"

namespace tidy::text {

extern const TextLevel scalar_text_level{[] { return true; }, [](const TextSetup&) -> CleanText {
                                           return nullptr;
                                         },
                                         nullptr, nullptr};

}  // namespace tidy::text
