// Base classes standing in for the toolkit's object and component: a polymorphic root for
// event senders, and a component that remembers its owner.
#pragma once

namespace platform {

class TObject {
 public:
  virtual ~TObject() = default;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr) : FOwner(owner) {}
  TComponent* Owner() const { return FOwner; }

 private:
  TComponent* FOwner;
};

}  // namespace platform
