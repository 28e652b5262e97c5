// What tovin styles says beside its list, so that the list tells the truth
// about what tovin frame would do: preloads that name no style, styles frame
// would refuse, and per-user styles that cannot be looked for.
#pragma once

#include <string>
#include <vector>

#include "module_settings.h"

namespace tovincli {

// "Tovin.setting preloads Nope, which names no style" for each preloaded name
// that no listed style has.
std::vector<std::string> PreloadsWithoutStyle(const StyleSettings& settings,
                                              const std::vector<StyleEntry>& styles);

// Why tovin frame would refuse the style, from its images' headers as frame
// checks them before any picture ("Base.png is not a picture format FreeImage
// reads"); empty when it would take it.
std::string FrameRefusal(const StyleSettings& settings, const StyleEntry& style);

// When no per-user style folder can be named (neither HOME nor XDG_DATA_HOME
// holds an absolute path): one line saying that per-user styles are not
// searched. Empty otherwise.
std::string PerUserStylesNote();

}  // namespace tovincli
