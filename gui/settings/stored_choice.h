#ifndef SHELVIX_STORED_CHOICE_H
#define SHELVIX_STORED_CHOICE_H

// One of a setting's fixed choices, as settings.json gave it. A value in the
// file that names none of them (a newer program's, a hand edit) acts as one of
// them and is kept, so that saving writes it back as it was; choosing anew
// drops it.

#include <optional>
#include <utility>

template <typename Choice, typename Stored>
class StoredChoice
{
public:
    StoredChoice(Choice choice) : m_choice(choice) {}

    // A value of the file without a choice of its own, acting as actsAs.
    static StoredChoice unnamed(Choice actsAs, Stored asRead)
    {
        StoredChoice kept(actsAs);
        kept.m_unnamed = std::move(asRead);
        return kept;
    }

    operator Choice() const { return m_choice; }
    Choice choice() const { return m_choice; }
    // The file's value that names no choice, while the choice is not set.
    const std::optional<Stored> &unnamedValue() const { return m_unnamed; }

private:
    Choice m_choice;
    std::optional<Stored> m_unnamed;
};

#endif
