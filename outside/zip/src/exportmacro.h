// Included before the public headers so their declarations carry default
// visibility; everything else in the libraries stays hidden.
#pragma once
#define KELVARRO_ZIP_API __attribute__((visibility("default")))
