// A callable taken by reference, without storage of its own: the callbacks of the library's
// internal loops and searches (never across the C interface).
#ifndef TAVREL_COMMON_FUNCTION_REF_H
#define TAVREL_COMMON_FUNCTION_REF_H

namespace tavrel {

template <class F>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class T>
  FunctionRef(T &t) noexcept  // NOLINT: converts from any callable
      : object_(&t), call_([](void *o, A... a) -> R { return (*static_cast<T *>(o))(a...); }) {}
  R operator()(A... a) const { return call_(object_, a...); }

 private:
  void *object_;
  R (*call_)(void *, A...);
};

}  // namespace tavrel

#endif  // TAVREL_COMMON_FUNCTION_REF_H
