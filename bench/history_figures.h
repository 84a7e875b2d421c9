// Figures of the conversation history: storing through the real store and searching it.
#pragma once

namespace bench {

// history.insert.tmpfs, history.insert.build_folder (messages stored per second) and
// history.search_1m (first page of a word search in 1,000,000 messages).
void HistoryFigures();

}  // namespace bench
