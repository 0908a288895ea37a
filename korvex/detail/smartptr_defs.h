// Out-of-line members of korvex::smartptr.
#ifndef KORVEX_SMARTPTR_H
#error "include korvex/smartptr, not korvex/detail/smartptr_defs.h"
#endif

namespace korvex {

// Copying a smartptr shares a referenced or null pointer as it is and clones an owned object.
template <typename T>
T* smartptr<T>::clone_pointer() const {
  return (reference_ || !object_) ? object_ : object_->clone();
}

template <typename T>
smartptr<T>& smartptr<T>::operator=(const smartptr& source) {
  // Cloning comes before release, so a clone that throws leaves the old object in place.
  T* copy = source.clone_pointer();
  release();
  object_ = copy;
  reference_ = source.reference_;
  return *this;
}

template <typename T>
void smartptr<T>::reset(T* p, int flag) {
  // Resetting to the pointer already held must not release it.
  if (p != object_) release();
  object_ = p;
  reference_ = (flag == mxflag::nondynamic);
}

}  // namespace korvex
