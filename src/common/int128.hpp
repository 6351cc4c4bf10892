#pragma once
// The 128-bit integers of decimal units and of document numbers beyond 64 bits.
namespace pelcro {

// -Wpedantic refuses a bare __int128; these aliases are the names the code uses.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

}  // namespace pelcro
