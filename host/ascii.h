// ASCII case as CP/M folds it: only a to z have an upper case, every other byte stays as it is.
#pragma once

namespace host {

template <typename Character>
constexpr Character ascii_upper(Character character) {
    return character >= 'a' && character <= 'z' ? Character(character - 'a' + 'A') : character;
}

}  // namespace host
