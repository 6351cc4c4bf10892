#pragma once
// A non-owning reference to a callable, cheaper than std::function for callbacks that are only
// called during the call that receives them.
#include <type_traits>
#include <utility>

namespace pelcro {

// It must not outlive the callable (pass lambdas inline).
template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, A...>) FunctionRef(F&& f)
  noexcept  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  FunctionRef(void* obj, R (*call)(void*, A...)) noexcept : obj_(obj), call_(call) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

}  // namespace pelcro
