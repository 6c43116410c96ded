// A large record at namespace scope that no constructor fills at load: a
// record with default member values (a drift point's) would otherwise be
// built by code run before main. It starts zeroed, as all static storage,
// and its user assigns it whole before reading it.
#pragma once

template <typename T>
union unconstructed {
  constexpr unconstructed() {}
  T value;
};
