/*
 * Decides while compiling whether a type may lie in shared memory; nothing of it runs in the
 * program. checkSafeBetweenProcesses is the entry: it asserts the declaration, the copying and the
 * layout, then lets plainField walk the type. For an aggregate, plainField calls on fieldsOf,
 * which counts the fields with fieldCount, binds a name to each one and returns their types in a
 * Fields list; Fields in turn asks plainField about each entry. So the walk goes down through
 * nested aggregates until it meets numbers, enumerations or a pthread_mutex_t, or a type that it
 * refuses.
 */
#pragma once
// What may live in memory that several processes map: bytes whose meaning is
// the same in every process. A type says it is meant for that by declaring
//     static constexpr bool safeBetweenProcesses = true;
// and the compiler holds it to it: trivially copyable and of standard layout
// (no std::mutex, std::condition_variable, std::string, std::vector,
// std::atomic: their state is one process's, or points into it), and at any
// depth nothing but numbers, enumerations, arrays and aggregates of them
// (no pointer, reference or union: an address means something only in the
// process that took it). The one type taken as it is, pointers inside
// and all, is the process-shared lock: a pthread_mutex_t set up
// PTHREAD_PROCESS_SHARED (the kernel keeps its robust list per thread).
// Fields that several processes change without the lock are plain integers
// reached through std::atomic_ref.
#include <cstddef>
#include <pthread.h>
#include <type_traits>
#include <utility>

namespace quon::templates::platform {

// The inner requires tests the value and not just whether the expression compiles: a member set to
// false fails as a missing one does. A type without the member, or one that is no class at all,
// such as int, makes the concept false instead of stopping the compile, so it can be used to ask
// about a type. Only the member is looked at here: a type that declares it may still be refused by
// the checks below.
template <typename T>
concept DeclaredSafeBetweenProcesses = requires { requires T::safeBetweenProcesses == true; };

namespace processshared {

// Converts to any field type: counts an aggregate's fields by how many
// braced initializers it takes (braces keep an array one field).
struct AnyField {
    // U is deduced from the field being initialized, so the conversion yields exactly the field's
    // type: a short or a float gets no narrowing error, which braces would otherwise raise.
    // Declared without a body because it appears only inside a requires expression, which is never
    // evaluated.
    template <typename U>
    operator U() const;
};
// The number is ignored. It is there so that expanding a pack of indices gives one AnyField for
// each index.
template <size_t>
using AnyFieldAt = AnyField;

template <typename T, size_t... I>
constexpr bool takesInitializers(std::index_sequence<I...>)
{
    // An aggregate accepts fewer initializers than it has fields but never more, and too many make
    // this expression false rather than an error. Each AnyField has braces of its own because bare
    // ones would be spread over the elements of an array: struct { int a[3]; int b; } would take
    // four and be counted as four fields. With the braces, the first fills a, the second fills b,
    // a third is one too many, and the count is two.
    return requires { T{{AnyFieldAt<I>{}}...}; };
}

// Tied to the branches of fieldsOf, which end at the same number. Raising it alone would let a
// type of 65 fields past the assertion there and into no branch; each further count needs its own
// branch first.
constexpr size_t kMaxFields = 64;

// Counts upwards from N = 0 and gives the first N for which N + 1 initializers are too many. For
// struct { int a; char b[8]; } one initializer is taken, so is a second, a third is not, and the
// result is 2. An array or a nested aggregate counts as one field whatever its size. T has to be
// an aggregate, which plainField makes sure of before it gets here: for other classes the braces
// would try constructors instead of fields.
template <typename T, size_t N = 0>
constexpr size_t fieldCount()
{
    // The bound ends the recursion for large types. At N = 64 a type that takes 65 initializers
    // goes on to N = 65, where the first condition is false, and 65 is returned. So 65 stands for
    // 65 or more, and the assertion in fieldsOf reports it.
    if constexpr (N <= kMaxFields && takesInitializers<T>(std::make_index_sequence<N + 1>{}))
        return fieldCount<T, N + 1>();
    else
        return N;
}

// Trivially copyable in deed: some compilers call a class of deleted copies
// (std::mutex, std::atomic) trivially copyable.
template <typename T>
constexpr bool copiesAsBytes = std::is_trivially_copyable_v<T> && std::is_trivially_copy_constructible_v<T> &&
                               std::is_trivially_copy_assignable_v<T>;

// Declared ahead because the two need each other: Fields asks plainField about each type, and
// plainField reaches Fields through fieldsOf. The call in Fields has no function argument by which
// the name could be found later, so it must be known there already.
template <typename T>
constexpr bool plainField();

// A list of types and nothing else: it has no data, and objects of it exist only so that a
// function can hand the list back as its return type.
template <typename... F>
struct Fields {
    // True when each listed type is plain, and true for an empty list, so an aggregate without
    // fields passes. The outer const or volatile is taken off because plainField compares with
    // is_same, and a volatile pthread_mutex_t would not match pthread_mutex_t.
    static constexpr bool plain = (plainField<std::remove_cv_t<F>>() && ...);
};

// Defined, though only its type is looked at: clang counts the calls in
// fieldsOf as uses of a function whose type has no linkage.
template <typename... F>
constexpr Fields<F...> typesOf(F&...)
{
    // The result is an empty object; the information is in F. Taking the fields by reference keeps
    // arrays as they are: a char name[16] gives F = char[16], whose elements are then looked at.
    // Taken by value it would decay to char*, and a legal type would be refused as holding a
    // pointer. A reference field, on the other hand, would show up here as the type it refers to,
    // so such types have to be turned away before fieldsOf is called, as plainField does with its
    // layout and copy conditions.
    return {};
}

// The declared types of an aggregate's fields, in order.
template <typename T>
auto fieldsOf(T& t)
{
    // The return type is auto, so the compiler has to instantiate this body to learn it, even
    // inside decltype. An error in here therefore stops the compile; it does not turn into a false
    // from plainField.
    constexpr size_t n = fieldCount<T>();
    // To stay below the limit, put related fields into a nested aggregate, which counts as one and
    // is walked on its own: 70 numbers held in two structs of 35 make a type of two fields. An
    // array counts as one as well.
    static_assert(n <= kMaxFields, "more fields than a type shared between processes may have: group some");
    // A first subobject that no initializer fills (an empty base, an empty
    // or zero-length field) stops the count at none: the fields after it
    // would go unwalked.
    static_assert(n > 0 || std::is_empty_v<T>,
                  "a type shared between processes begins with a field or base the walk cannot count (an "
                  "empty base, an empty or zero-length field): leave it out");
    // A structured binding needs at least one name, so none can be written for an empty type. The
    // assertion above leaves only truly empty types to arrive here with zero, and the empty list
    // counts as plain.
    if constexpr (n == 0)
        return Fields<>{};
    else if constexpr (n == 1) {
        // A structured binding has to spell out its names, one for each field, which is why each
        // count has a branch of its own. Being if constexpr in a template, only the branch that
        // fits n is instantiated; the others would not compile for this T.
        auto& [f0] = t;
        // A bit-field cannot be bound to the non-const reference that typesOf takes, so a type
        // with one does not compile here. Use a whole integer and masks in shared types.
        return typesOf(f0);
    }
    else if constexpr (n == 2) {
        // The binding also checks the count: the compiler demands exactly as many names as the
        // type has fields. Where fieldCount stops early after at least one field, for instance at
        // an empty struct in second place, the names are too few and the compile fails, so no
        // later field slips by unseen. An anonymous union among the fields cannot be bound either
        // and fails in the same way.
        auto& [f0, f1] = t;
        return typesOf(f0, f1);
    }
    else if constexpr (n == 3) {
        // ProcessIdentity would come here: pid, reserved and startTime make three, while its
        // member function and its comparison take no initializer and get no name. A static member,
        // such as the safeBetweenProcesses declaration itself, is not counted either. The
        // resulting list is Fields<int32_t, uint32_t, uint64_t>, which is plain.
        auto& [f0, f1, f2] = t;
        return typesOf(f0, f1, f2);
    }
    else if constexpr (n == 4) {
        auto& [f0, f1, f2, f3] = t;
        return typesOf(f0, f1, f2, f3);
    }
    else if constexpr (n == 5) {
        auto& [f0, f1, f2, f3, f4] = t;
        return typesOf(f0, f1, f2, f3, f4);
    }
    else if constexpr (n == 6) {
        auto& [f0, f1, f2, f3, f4, f5] = t;
        return typesOf(f0, f1, f2, f3, f4, f5);
    }
    else if constexpr (n == 7) {
        auto& [f0, f1, f2, f3, f4, f5, f6] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6);
    }
    else if constexpr (n == 8) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7);
    }
    else if constexpr (n == 9) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8);
    }
    else if constexpr (n == 10) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9);
    }
    else if constexpr (n == 11) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10);
    }
    else if constexpr (n == 12) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11);
    }
    else if constexpr (n == 13) {
        // Fields that share a type still get an entry each, so the list has as many entries as the
        // type has fields; equal entries lead to the same plainField instantiation and cost little
        // more.
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12);
    }
    else if constexpr (n == 14) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13);
    }
    else if constexpr (n == 15) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14);
    }
    else if constexpr (n == 16) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15);
    }
    else if constexpr (n == 17) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16);
    }
    else if constexpr (n == 18) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17);
    }
    else if constexpr (n == 19) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18);
    }
    else if constexpr (n == 20) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19);
    }
    else if constexpr (n == 21) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20] = t;
        // Each name bound above must be handed on here. A name left out of this call would still
        // compile, and the field behind it would never be looked at: a pointer there would pass as
        // plain. This holds for each branch, so compare both lists when you edit one.
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20);
    }
    else if constexpr (n == 22) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
               f21] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21);
    }
    else if constexpr (n == 23) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22);
    }
    else if constexpr (n == 24) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23);
    }
    else if constexpr (n == 25) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24);
    }
    else if constexpr (n == 26) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25);
    }
    else if constexpr (n == 27) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26);
    }
    else if constexpr (n == 28) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27);
    }
    else if constexpr (n == 29) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28);
    }
    else if constexpr (n == 30) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29);
    }
    else if constexpr (n == 31) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30);
    }
    else if constexpr (n == 32) {
        // A wrong number of names in a branch shows only once a type with just that many fields is
        // checked, since a branch that is not chosen is never instantiated. Building the other
        // types proves nothing about an edit made here.
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31);
    }
    else if constexpr (n == 33) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32);
    }
    else if constexpr (n == 34) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33);
    }
    else if constexpr (n == 35) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34);
    }
    else if constexpr (n == 36) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35);
    }
    else if constexpr (n == 37) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36);
    }
    else if constexpr (n == 38) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37);
    }
    else if constexpr (n == 39) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38);
    }
    else if constexpr (n == 40) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39);
    }
    else if constexpr (n == 41) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40);
    }
    else if constexpr (n == 42) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40,
               f41] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41);
    }
    else if constexpr (n == 43) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42);
    }
    else if constexpr (n == 44) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43);
    }
    else if constexpr (n == 45) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44);
    }
    else if constexpr (n == 46) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45);
    }
    else if constexpr (n == 47) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46);
    }
    else if constexpr (n == 48) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47);
    }
    else if constexpr (n == 49) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48);
    }
    else if constexpr (n == 50) {
        // The names f0, f1 and so on are local to their branch and follow the order of
        // declaration; the last one is always n - 1, here f49. That is the quickest check of a
        // branch against its condition.
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49);
    }
    else if constexpr (n == 51) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50);
    }
    else if constexpr (n == 52) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51);
    }
    else if constexpr (n == 53) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52);
    }
    else if constexpr (n == 54) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53);
    }
    else if constexpr (n == 55) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54);
    }
    else if constexpr (n == 56) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55);
    }
    else if constexpr (n == 57) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56);
    }
    else if constexpr (n == 58) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57);
    }
    else if constexpr (n == 59) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57, f58);
    }
    else if constexpr (n == 60) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58, f59] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57, f58, f59);
    }
    else if constexpr (n == 61) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58, f59, f60] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57, f58, f59, f60);
    }
    else if constexpr (n == 62) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58, f59, f60,
               f61] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57, f58, f59, f60, f61);
    }
    else if constexpr (n == 63) {
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58, f59, f60, f61,
               f62] = t;
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57, f58, f59, f60, f61, f62);
    }
    else if constexpr (n == 64) {
        // The last branch, for n equal to kMaxFields. With a larger n no branch would be chosen,
        // the function would return void, and plainField would fail to find plain in it, on top of
        // the assertion at the start.
        auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
               f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
               f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55, f56, f57, f58, f59, f60, f61,
               f62, f63] = t;
        // The list is at its longest here. Each of the 64 types is judged separately, and one that
        // is not plain makes the whole aggregate not plain.
        return typesOf(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                       f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                       f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50, f51, f52, f53, f54, f55,
                       f56, f57, f58, f59, f60, f61, f62, f63);
    }
}

// The recursive step of the walk. For struct { int n; struct { char* p; } in; } the outer type is
// an aggregate with the fields int and the inner struct; int is plain, the inner struct leads to
// char*, which reaches the last branch, and the false travels back up through Fields to the outer
// type. The recursion ends because no type can contain itself by value. Nested types need not
// declare safeBetweenProcesses: only the outermost one is asked for it.
template <typename T>
constexpr bool plainField()
{
    // The mutex is matched by its exact type and ahead of the class test, because what the C
    // library keeps in it, a union with pointers in glibc, would be refused further down. Arrays
    // are stripped of all their dimensions at once, so int[3][4] is judged as int. A class has to
    // meet all four conditions before fieldsOf may see it: without them the count and the binding
    // could disagree, or a reference field be mistaken for its target. A union is not a class to
    // is_class and falls to the last branch.
    if constexpr (std::is_same_v<T, pthread_mutex_t>)
        return true;
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
        return true;
    else if constexpr (std::is_array_v<T>)
        return plainField<std::remove_cv_t<std::remove_all_extents_t<T>>>();
    else if constexpr (std::is_class_v<T> && std::is_aggregate_v<T> && std::is_standard_layout_v<T> &&
                       copiesAsBytes<T>)
        return decltype(fieldsOf(std::declval<T&>()))::plain;
    else
        return false;  // a pointer, a reference, a union, a class with a state of its own
}

}  // namespace processshared

// Checked where a block hands out a T: each rule a message of its own.
template <typename T>
constexpr bool checkSafeBetweenProcesses()
{
    // Comes first so that a type never meant for sharing is told so, even if its fields would
    // pass. The declaration is a promise by the type's author and is not derived from the fields;
    // the other assertions check what can be checked of it.
    static_assert(DeclaredSafeBetweenProcesses<T>,
                  "a type in memory shared between processes declares static constexpr bool "
                  "safeBetweenProcesses = true");
    // Covers all fields at once, since one field that does not copy as bytes spoils it for the
    // whole type. A const field is refused here as well: it deletes the copy assignment.
    static_assert(processshared::copiesAsBytes<T>,
                  "a type in memory shared between processes is trivially copyable: no std::mutex, "
                  "std::string, std::vector, std::atomic (use pthread_mutex_t and std::atomic_ref)");
    // Among the types that still pass the copy rule, this turns away those with data in both a
    // base and a derived class, or with fields under different access. For struct A { int x; };
    // struct B : A { int y; }; the initializer count would be two, the base and y, but a
    // structured binding cannot reach across both classes.
    static_assert(std::is_standard_layout_v<T>, "a type in memory shared between processes has standard layout");
    // Walks only a type that has passed the two rules above, so that a std::string field gives the
    // message about copying and not this one too. A class with a constructor or private fields of
    // its own may get this far; it is refused here because it is not an aggregate.
    if constexpr (processshared::copiesAsBytes<T> && std::is_standard_layout_v<T>)
        static_assert(processshared::plainField<T>(),
                      "a type in memory shared between processes holds at any depth only numbers, enumerations, "
                      "arrays and aggregates of them, and pthread_mutex_t: no pointer, reference or union (an "
                      "address means something only in its own process), no class of a state of its own");
    // The only value there is: a type that breaks a rule stops the compile instead of giving
    // false. The result lets the call stand inside a static_assert or another constant expression,
    // but it cannot be used to try out whether a type would pass.
    return true;
}

}  // namespace quon::templates::platform
