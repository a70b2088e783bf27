// A build's list of levels, lowest first, as the kernels and the text machine
// keep theirs: each level named, with the object its file defines, and its
// place in the list as the enum `Id` (0 for the portable level).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tidy::levels {

template <class Level>
struct Named {
  std::string_view name;
  const Level* level;
};

template <class Level, class Id, std::size_t N>
class List {
 public:
  constexpr explicit List(const Named<Level> (&levels)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      levels_[i] = levels[i];
      ids_[i] = static_cast<Id>(i);
    }
  }

  std::span<const Id> All() const { return ids_; }
  // Whether the build has `id` and this processor runs it.
  bool Supported(Id id) const { return Index(id) < N && levels_[Index(id)].level->supported(); }
  // The best level this build and this processor run.
  Id Best() const {
    for (std::size_t i = N; i-- > 1;) {
      if (Supported(ids_[i])) return ids_[i];
    }
    return ids_[0];
  }
  std::string_view Name(Id id) const { return Index(id) < N ? levels_[Index(id)].name : "?"; }
  const Level& operator[](Id id) const { return *levels_[Index(id)].level; }

 private:
  static constexpr std::size_t Index(Id id) { return static_cast<std::size_t>(id); }

  std::array<Named<Level>, N> levels_{};
  std::array<Id, N> ids_{};
};

}  // namespace tidy::levels
