// Construction and exit-time destruction of the object of a korvex::SingletonHolder.
#ifndef KORVEX_SINGLETONHOLDER_H
#error "include korvex/SingletonHolder, not korvex/detail/SingletonHolder_defs.h"
#endif

#include <new>

namespace korvex {

template <typename T, typename Tag>
SingletonHolder<T, Tag>::Guard::Guard() {
  void* place = static_cast<void*>(storage_);
  if constexpr (requires { Tag::make(); })
    instance_ = ::new (place) T(Tag::make());
  else
    instance_ = ::new (place) T();
}

template <typename T, typename Tag>
SingletonHolder<T, Tag>::Guard::~Guard() {
  destroyed_ = true;
  T* object = instance_;
  instance_ = nullptr;
  object->~T();
}

template <typename T, typename Tag>
T& SingletonHolder<T, Tag>::create() {
  if (destroyed_) detail::dead_singleton_holder();
  // Built once; its destructor, registered like any static's, destroys the object at exit.
  static Guard guard;
  return *instance_;
}

}  // namespace korvex
