// An allocator whose vectors grow without filling: new elements are default-initialised
// (numbers keep whatever bytes the room held), for buffers whose writers overwrite every
// element they keep, where zeroing them first costs a pass of its own.
#pragma once

#include <memory>
#include <new>
#include <utility>

template <class Base>
struct Unfilled : Base {
  using value_type = typename Base::value_type;
  template <class U>
  struct rebind {
    using other = Unfilled<typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };

  Unfilled() = default;
  template <class B>
  explicit Unfilled(const Unfilled<B>& other) noexcept : Base(static_cast<const B&>(other)) {}

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
