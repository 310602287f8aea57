// The Robject of the selection run in progress on the calling thread
// (library private). One pointer per thread, so runs on different threads
// are independent; null on every new thread, set by a run right after its
// Robject is constructed and meaningful only while that run lasts.
#ifndef VESK_CURRENT_ROBJECT_H
#define VESK_CURRENT_ROBJECT_H

class Robject;
extern thread_local Robject* current_robject;

#endif
