// TRedirectorAnswer: the redirector's one-line answer as it arrives, in as many pieces as the
// network makes of it, up to its line feed or the end of the stream, with a bound on its length.
#pragma once

#include <cstddef>
#include <string>

class TClientSocket;

class TRedirectorAnswer {
 public:
  // The answer is one short line; anything longer is not an answer.
  static constexpr size_t MaxBytes = 4096;

  enum class TStep {
    More,   // no line feed yet and the stream is open: wait for the next piece
    Whole,  // Line() holds the answer: up to its line feed, or all the redirector sent before closing
    Empty,  // the stream ended (or failed) without a byte
    Cut,    // more than MaxBytes arrived, or the stream failed before the line feed
  };

  // Takes what has arrived on the worker's socket without blocking.
  TStep Take(TClientSocket& worker);
  // The answer up to its line feed (all of it when none came), cut at its first zero byte.
  std::string Line() const;
  bool Started() const { return !FBytes.empty(); }

 private:
  std::string FBytes;
};
