// Applying one command: dispatch by kind.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::apply(const Command& command) {
    using T = Command::Type;
    // Each kind goes to its own handler. NoteOn and NoteOff share applyNote.
    switch (command.type) {
    case T::AddBlock: applyAddBlock(command); break;
    case T::RemoveBlock: applyRemoveBlock(command); break;
    case T::MoveBlock: applyMoveBlock(command); break;
    case T::SetParam: applySetParam(command); break;
    case T::NoteOn:
    case T::NoteOff: applyNote(command); break;
    case T::SetMaster: applySetMaster(command); break;
    case T::Press: applyPress(command); break;
    case T::NoteExpression: applyExpression(command); break;
    case T::Tempo: applyTempo(command); break;
    case T::WorldPower: applyWorldPower(command); break;
    case T::Relink: applyRelink(command); break;
    case T::Reset: applyReset(command); break;
    default: break; // unknown kinds change nothing
    }
}

void Engine::applyToStages(const Command& command) {
    // Empty slots are detached stages and get skipped.
    for (Engine* s : stages) {
        if (s == nullptr) continue;
        // The stage first takes whatever applyDueCommands finds due, so those commands land before
        // this one.
        s->applyDueCommands();
        s->apply(command);
    }
}

} // namespace quillorn
