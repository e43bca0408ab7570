// The doubly linked, circular lists the kernel receives in the loader block (load order, memory
// descriptors, boot drivers): a head that links to itself when the list is empty, and entries
// whose first field is their link.
#pragma once

#include <stddef.h>

struct ListLink {
  ListLink* Next;
  ListLink* Previous;
};
static_assert(sizeof(ListLink) == 16);
static_assert(offsetof(ListLink, Previous) == 8);

inline void ListInit(ListLink* head) { head->Next = head->Previous = head; }
inline bool ListIsEmpty(const ListLink* head) { return head->Next == head; }

// Links `entry` in directly after `position` (after the head: at the front).
inline void ListInsertAfter(ListLink* position, ListLink* entry) {
  entry->Next = position->Next;
  entry->Previous = position;
  position->Next->Previous = entry;
  position->Next = entry;
}
inline void ListInsertHead(ListLink* head, ListLink* entry) { ListInsertAfter(head, entry); }
inline void ListInsertTail(ListLink* head, ListLink* entry) {
  ListInsertAfter(head->Previous, entry);
}
inline void ListRemove(ListLink* entry) {
  entry->Previous->Next = entry->Next;
  entry->Next->Previous = entry->Previous;
  entry->Next = entry->Previous = entry;
}
