// Figures of the conversation history: storing through the real store, searching it, and the
// window over it.
#pragma once

namespace bench {

// history.insert.tmpfs, history.insert.build_folder (messages stored per second),
// history.search_1m (first page of a word search in 1,000,000 messages), history.open_conversation
// (choosing a contact with 100,000 of them to its last page shown), history.rss_1m_over_empty (the
// window's resident size over them against an empty history) and history.flood_ratio (the pane's
// rate with history on against off).
void historyFigures();

}  // namespace bench
