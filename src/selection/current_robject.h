// The Robject of the selection run in progress (library private). Null
// after loading; set by a run right after its Robject is constructed and
// meaningful only while that run lasts. Unguarded: one run at a time.
#ifndef VESK_CURRENT_ROBJECT_H
#define VESK_CURRENT_ROBJECT_H

class Robject;
extern Robject* current_robject;

#endif
