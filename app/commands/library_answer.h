// Answers of the library commands: a reply already written as compact JSON text (book
// lists are written straight into one growing text), and a store error turned into
// the sentence the page receives. Pure helpers; any thread.
#pragma once

#include <string>

#include "app/shell/command_registry.h"

namespace kesta::app {

inline CommandAnswer json_text_answer(std::string text) { return CommandAnswer(Json::parse(text)); }

}  // namespace kesta::app
