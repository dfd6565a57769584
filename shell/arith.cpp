// Shell arithmetic: evaluates C-like integer expressions over shell variables.
#include "shell/arith.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/runtime.h"
#include "shell/vars.h"

namespace {

// Operator codes: the low five bits are the precedence, the high three
// bits tell operators of one precedence apart.
enum : unsigned char {
    // Level 0 lies below the binary operators, so the loop that applies pending operators stops at
    // an open parenthesis.
    TOK_LPAREN = 0x00,
    TOK_COMMA = 0x01,
    TOK_ASSIGN = 0x02,
    TOK_MUL_ASSIGN = 0x03,
    TOK_DIV_ASSIGN = 0x23,
    TOK_REM_ASSIGN = 0x43,
    TOK_LSHIFT_ASSIGN = 0xc2,
    TOK_RSHIFT_ASSIGN = 0xe2,
    TOK_OR_ASSIGN = 0x42,
    TOK_AND_ASSIGN = 0x22,
    TOK_PLUS_ASSIGN = 0x82,
    TOK_MINUS_ASSIGN = 0xa2,
    TOK_XOR_ASSIGN = 0x62,
    TOK_CONDITIONAL = 0x04,
    TOK_COLON = 0x24,
    TOK_LOR = 0x05,
    TOK_LAND = 0x06,
    TOK_BOR = 0x07,
    TOK_BXOR = 0x08,
    TOK_BAND = 0x09,
    TOK_EQ = 0x0a,
    TOK_NE = 0x2a,
    TOK_LT = 0x0b,
    TOK_GT = 0x2b,
    TOK_GE = 0x4b,
    TOK_LE = 0x6b,
    TOK_LSHIFT = 0x0c,
    TOK_RSHIFT = 0x2c,
    TOK_ADD = 0x0d,
    TOK_SUB = 0x2d,
    TOK_MUL = 0x0e,
    TOK_DIV = 0x2e,
    TOK_REM = 0x4e,
    TOK_EXPONENT = 0x2f,
    TOK_BNOT = 0x10,
    TOK_NOT = 0x30,
    TOK_UMINUS = 0x11,
    TOK_UPLUS = 0x31,
    TOK_PRE_INC = 0x12,
    TOK_PRE_DEC = 0x32,
    TOK_POST_INC = 0x13,
    TOK_POST_DEC = 0x33,
    // TOK_NUM and TOK_RPAREN share level 20 (0x34 & 0x1f is 0x14), so one test tells whether an
    // operand has just ended.
    TOK_NUM = 0x14,
    TOK_RPAREN = 0x34,
    // Its low bits give level 31, not 20, so at the start of the text a minus is taken as a sign.
    TOK_NONE = 0xff,
};

// Three high bits tell only eight operators apart, and there are eleven assignments, so they fill
// level 2 and spill into level 3. Folding 3 into 2 makes them group together.
inline int prec(unsigned char op)
{
    int p = op & 0x1f;
    return p == 3 ? 2 : p;  // every assignment binds alike
}

inline bool is_assignment_op(unsigned char op)
{
    int p = op & 0x1f;
    return p == 2 || p == 3;
}

struct op_entry {
    char text[4];
    unsigned char code;
};

// Longer operators before their prefixes.
constexpr op_entry op_table[] = {
    {"<<=", TOK_LSHIFT_ASSIGN}, {">>=", TOK_RSHIFT_ASSIGN}, {"<<", TOK_LSHIFT},
    {">>", TOK_RSHIFT},         {"||", TOK_LOR},            {"&&", TOK_LAND},
    {"!=", TOK_NE},             {"<=", TOK_LE},             {">=", TOK_GE},
    {"==", TOK_EQ},             {"|=", TOK_OR_ASSIGN},      {"&=", TOK_AND_ASSIGN},
    {"*=", TOK_MUL_ASSIGN},     {"/=", TOK_DIV_ASSIGN},     {"%=", TOK_REM_ASSIGN},
    {"+=", TOK_PLUS_ASSIGN},    {"-=", TOK_MINUS_ASSIGN},   {"--", TOK_POST_DEC},
    {"^=", TOK_XOR_ASSIGN},     {"++", TOK_POST_INC},       {"**", TOK_EXPONENT},
    {"=", TOK_ASSIGN},          {"|", TOK_BOR},             {"&", TOK_BAND},
    {"*", TOK_MUL},             {"/", TOK_DIV},             {"%", TOK_REM},
    {"+", TOK_ADD},             {"-", TOK_SUB},             {"^", TOK_BXOR},
    {"~", TOK_BNOT},            {",", TOK_COMMA},           {"?", TOK_CONDITIONAL},
    {":", TOK_COLON},           {")", TOK_RPAREN},          {"(", TOK_LPAREN},
    {"!", TOK_NOT},             {"<", TOK_LT},              {">", TOK_GT},
};

// The compound assignments compute like their operator.
unsigned char base_op(unsigned char op)
{
    switch (op) {
    case TOK_LSHIFT_ASSIGN: return TOK_LSHIFT;
    case TOK_RSHIFT_ASSIGN: return TOK_RSHIFT;
    case TOK_OR_ASSIGN: return TOK_BOR;
    case TOK_AND_ASSIGN: return TOK_BAND;
    case TOK_MUL_ASSIGN: return TOK_MUL;
    case TOK_DIV_ASSIGN: return TOK_DIV;
    case TOK_REM_ASSIGN: return TOK_REM;
    case TOK_PLUS_ASSIGN: return TOK_ADD;
    case TOK_MINUS_ASSIGN: return TOK_SUB;
    case TOK_XOR_ASSIGN: return TOK_BXOR;
    default: return op;
    }
}

// An entry of the operand stack: a plain number, a variable name still to be read, or the pair of
// results that ':' builds for '?'. For a pair, value is the result for a true condition and
// else_value the one for a false condition.
struct operand {
    long value;
    long else_value;
    bool is_pair;
    const char *var_name;  // a variable not read yet, else null
};

// Variables whose values are being evaluated, innermost first. Each entry
// lives in a C++ frame and unlinks itself however that frame is left.
struct guard_entry {
    const char *name;
    guard_entry *outer;
};
guard_entry *arith_guard = nullptr;

// Links its own member into the list, so an object must stay where it was built and die in reverse
// order of creation; this is why copying is deleted. The name is not copied and must outlive the
// object.
class guard_push {
public:
    explicit guard_push(const char *name) : entry_{name, arith_guard} { arith_guard = &entry_; }
    ~guard_push() { arith_guard = entry_.outer; }
    guard_push(const guard_push &) = delete;
    guard_push &operator=(const guard_push &) = delete;

private:
    guard_entry entry_;
};

// Heap storage that is freed whichever way the evaluation ends.
class work_area {
public:
    explicit work_area(std::size_t size) : p_(shell_alloc(size)) {}
    ~work_area() { std::free(p_); }
    work_area(const work_area &) = delete;
    work_area &operator=(const work_area &) = delete;
    void *get() const { return p_; }

private:
    void *p_;
};

// Two's complement wrapping without signed overflow.
inline long wrap(unsigned long u)
{
    return static_cast<long>(u);
}

constexpr unsigned LONG_BITS = sizeof(long) * CHAR_BIT;

// Raises by repeated squaring, in one round per bit of the exponent. For 3 ** 5 the bits are 101:
// result becomes 3, b goes through 9 to 81, and the last round gives 3 * 81 = 243. The exponent
// must not be negative; binary() refuses that beforehand. Overflow wraps.
long power(long base, long exponent)
{
    unsigned long result = 1;
    unsigned long b = static_cast<unsigned long>(base);
    unsigned long e = static_cast<unsigned long>(exponent);
    while (e) {
        if (e & 1)
            result *= b;
        b *= b;
        e >>= 1;
    }
    return wrap(result);
}

// Turns an operand into a number. A variable's text is itself evaluated as an expression, so
// x="y+1" with y=2 yields 3; an unset variable counts as 0.
int operand_value(operand *entry, long *out)
{
    if (!entry->var_name) {
        *out = entry->value;
        return ARITH_OK;
    }
    const char *value = var_lookup(entry->var_name);
    if (!value) {
        *out = 0;
        return ARITH_OK;
    }
    // Meeting a name whose value is still being evaluated would never end: with x="y" and y="x",
    // reading x leads to y and back to x, which is found here.
    for (guard_entry *g = arith_guard; g; g = g->outer)
        if (std::strcmp(g->name, entry->var_name) == 0)
            return ARITH_RECURSION;
    // the value may assign its own variable ("x=1, 2"), which frees the
    // text it is read from: evaluate a copy
    std::size_t size = std::strlen(value) + 1;
    work_area copy(size);
    std::memcpy(copy.get(), value, size);
    guard_push guard(entry->var_name);
    int error = ARITH_OK;
    *out = arith_eval(static_cast<const char *>(copy.get()), &error);
    return error;
}

// Stores `value` in the variable of `target`.
void assign(const operand *target, long value)
{
    // Three characters per byte cover the decimal digits, and two more leave room for the sign and
    // the NUL. With an 8-byte long that is 26, while the longest text needs 21.
    char text[sizeof(long) * 3 + 2];
    std::snprintf(text, sizeof text, "%ld", value);
    var_set(target->var_name, text, 0);
}

// Holds the operand and operator stacks over storage supplied by arith_eval, which decides when to
// push and when to apply. The arrays are not owned and must outlive the object. top_op, pop_op and
// apply need at least one operator on the stack, which arith_eval ensures with its bottom
// parenthesis.
class evaluator {
public:
    evaluator(operand *nums, unsigned char *ops, std::size_t num_cap, std::size_t op_cap)
        : nums_(nums), ops_(ops), num_cap_(num_cap), op_cap_(op_cap)
    {
    }

    int push_operand(long value, const char *name)
    {
        if (num_count_ == num_cap_)
            return ARITH_SYNTAX;
        nums_[num_count_++] = operand{value, 0, false, name};
        return ARITH_OK;
    }

    int push_op(unsigned char op)
    {
        if (op_count_ == op_cap_)
            return ARITH_SYNTAX;
        ops_[op_count_++] = op;
        return ARITH_OK;
    }

    std::size_t op_count() const { return op_count_; }
    std::size_t num_count() const { return num_count_; }
    unsigned char top_op() const { return ops_[op_count_ - 1]; }
    void pop_op() { op_count_--; }
    operand *nums() const { return nums_; }

    // Pops the top operator and applies it to the operand stack.
    int apply()
    {
        unsigned char op = ops_[--op_count_];
        if (num_count_ < 1)
            return ARITH_SYNTAX;
        operand *right = &nums_[num_count_ - 1];
        long rv;
        // A variable is read only now, when its operator is applied, not when its name is parsed.
        int err = operand_value(right, &rv);
        if (err)
            return err;

        operand *target = right;  // the operand that receives the result
        long result;
        long left_value = 0;

        switch (op) {
        case TOK_UMINUS: result = wrap(0UL - static_cast<unsigned long>(rv)); break;
        case TOK_UPLUS: result = rv; break;
        case TOK_NOT: result = !rv; break;
        case TOK_BNOT: result = ~rv; break;
        case TOK_PRE_INC:
        case TOK_POST_INC: result = wrap(static_cast<unsigned long>(rv) + 1); break;
        case TOK_PRE_DEC:
        case TOK_POST_DEC: result = wrap(static_cast<unsigned long>(rv) - 1); break;
        default: {
            if (num_count_ < 2)
                return ARITH_SYNTAX;
            operand *left = &nums_[num_count_ - 2];
            // '?' needs the pair built by ':' on its right, and the other binary operators must
            // not get one. This refuses "1 ? 2", which has no ':'.
            if ((op == TOK_CONDITIONAL) != right->is_pair || left->is_pair)
                return ARITH_SYNTAX;
            // A plain assignment does not read its left side, so the old value of the variable
            // need not be a valid expression.
            if (op != TOK_ASSIGN) {
                err = operand_value(left, &left_value);
                if (err)
                    return err;
            }
            // For x += 4 with x at 3, base_op turns the code into TOK_ADD, the result is 7, and it
            // is stored in the left operand's variable below.
            err = binary(base_op(op), left, left_value, right, rv, &result);
            if (err)
                return err;
            target = left;
            num_count_--;
            if (op == TOK_COLON)
                return ARITH_OK;  // binary() made `left` the pair
        }
        }

        bool assigns = is_assignment_op(op) || op == TOK_PRE_INC || op == TOK_PRE_DEC ||
                       op == TOK_POST_INC || op == TOK_POST_DEC;
        if (assigns) {
            // Only an operand that still carries a name can be assigned to, so "1 = 2" and "(x =
            // 1) = 2" are refused.
            if (!target->var_name)
                return ARITH_SYNTAX;
            assign(target, result);
            // The variable keeps the new value while the expression yields the old one: x++ with x
            // at 5 stores 6 and gives 5.
            if (op == TOK_POST_INC)
                result = wrap(static_cast<unsigned long>(result) - 1);
            else if (op == TOK_POST_DEC)
                result = wrap(static_cast<unsigned long>(result) + 1);
        }
        *target = operand{result, 0, false, nullptr};
        return ARITH_OK;
    }

private:
    // Computes one binary operator on values already read. Arithmetic that may overflow runs on
    // the unsigned copies and is wrapped back; division and comparison need the signed values.
    static int binary(unsigned char op, operand *left, long a, operand *right, long b, long *out)
    {
        unsigned long ua = static_cast<unsigned long>(a);
        unsigned long ub = static_cast<unsigned long>(b);
        switch (op) {
        case TOK_COMMA:
        case TOK_ASSIGN: *out = b; break;
        case TOK_BOR: *out = a | b; break;
        case TOK_BAND: *out = a & b; break;
        case TOK_BXOR: *out = a ^ b; break;
        case TOK_LOR: *out = a || b; break;
        case TOK_LAND: *out = a && b; break;
        case TOK_EQ: *out = a == b; break;
        case TOK_NE: *out = a != b; break;
        case TOK_LT: *out = a < b; break;
        case TOK_LE: *out = a <= b; break;
        case TOK_GT: *out = a > b; break;
        case TOK_GE: *out = a >= b; break;
        // the count is taken modulo the width of a long: never an undefined shift
        case TOK_LSHIFT: *out = wrap(ua << (ub & (LONG_BITS - 1))); break;
        // With a 64-bit long the mask is 63, so a shift by 65 shifts by 1.
        case TOK_RSHIFT: *out = a >> (ub & (LONG_BITS - 1)); break;
        case TOK_ADD: *out = wrap(ua + ub); break;
        case TOK_SUB: *out = wrap(ua - ub); break;
        case TOK_MUL: *out = wrap(ua * ub); break;
        case TOK_DIV:
        case TOK_REM:
            if (b == 0)
                return ARITH_DIVIDE_BY_ZERO;
            // the one quotient that does not fit: wrap it instead of trapping
            if (b == -1)
                *out = op == TOK_DIV ? wrap(0UL - ua) : 0;
            else
                *out = op == TOK_DIV ? a / b : a % b;
            break;
        case TOK_EXPONENT:
            if (b < 0)
                return ARITH_NEGATIVE_EXPONENT;
            *out = power(a, b);
            break;
        // Merges both results into the left operand. In "1 ? 5 : 7" the pair becomes 5 and 7, and
        // '?' then picks 5 because its condition is not zero.
        case TOK_COLON:
            left->else_value = b;
            left->is_pair = true;
            left->value = a;
            left->var_name = nullptr;
            *out = a;
            break;
        case TOK_CONDITIONAL: *out = a ? right->value : right->else_value; break;
        default: return ARITH_SYNTAX;
        }
        return ARITH_OK;
    }

    operand *nums_;
    unsigned char *ops_;
    std::size_t num_cap_, op_cap_;
    std::size_t num_count_ = 0, op_count_ = 0;
};

inline bool is_name_start(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

} // namespace

// Evaluates by operator precedence in one pass. Operands go on one stack; a binary operator first
// applies the stacked operators that bind more tightly, then waits on the other. In "1+2*3" the
// '*' outranks the waiting '+', so 2*3 is applied first and the sum is 7. A failure returns -1,
// which is also a valid result, so callers must test *error_out. It calls itself through
// operand_value for variables that hold expressions.
long arith_eval(const char *text, int *error_out)
{
    std::size_t len = std::strlen(text);
    // One operand slot per two characters and one operator slot per
    // character suffice (an operand directly after an operand is refused);
    // the evaluator still checks the bounds. Names are copied with their NUL.
    std::size_t num_cap = len / 2 + 2, op_cap = len + 2;
    // One block holds operands, operators and names in that order; the operands come first because
    // only they need alignment. A name takes its length plus a NUL, and names cannot outnumber
    // characters, so twice the length suffices.
    std::size_t bytes = num_cap * sizeof(operand) + op_cap + (len + 1) * 2;
    work_area area(bytes);
    auto *nums = static_cast<operand *>(area.get());
    auto *ops = reinterpret_cast<unsigned char *>(nums + num_cap);
    char *names = reinterpret_cast<char *>(ops + op_cap);

    evaluator ev(nums, ops, num_cap, op_cap);
    // This bottom parenthesis is matched by the virtual one at the end of the text. It keeps the
    // operator stack from running empty inside the loop.
    ev.push_op(TOK_LPAREN);
    unsigned char last = TOK_NONE;
    bool any_token = false;
    const char *p = text;
    int err = ARITH_OK;

    auto fail = [&](int code) {
        *error_out = code;
        return -1L;
    };

    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        unsigned char op;
        bool virtual_close = false;
        if (*p == '\0') {
            // Empty or blank text is no error and counts as 0, which also covers a variable set to
            // nothing.
            if (!any_token) {
                *error_out = ARITH_OK;
                return 0;
            }
            op = TOK_RPAREN;  // the virtual closing parenthesis
            virtual_close = true;
        } else {
            any_token = true;
            int c = static_cast<unsigned char>(*p);
            if (is_name_start(c) || (c >= '0' && c <= '9')) {
                if (prec(last) == 20)  // an operand right after an operand
                    return fail(ARITH_SYNTAX);
                if (is_name_start(c)) {
                    const char *end = name_end(p);
                    std::size_t n = std::size_t(end - p);
                    std::memcpy(names, p, n);
                    names[n] = '\0';
                    err = ev.push_operand(0, names);
                    names += n + 1;
                    p = end;
                } else {
                    // read unsigned and wrap, so that the most negative number
                    // printed into a variable reads back as itself
                    char *end;
                    // Base 0 accepts C prefixes: 0x10 is 16 and 010 is 8. In "08" the conversion
                    // stops after the 0, and the 8 is then refused as a second operand.
                    unsigned long v = std::strtoul(p, &end, 0);
                    err = ev.push_operand(wrap(v), nullptr);
                    p = end;
                }
                if (err)
                    return fail(err);
                last = TOK_NUM;
                continue;
            }
            const op_entry *found = nullptr;
            for (const op_entry &e : op_table) {
                std::size_t n = std::strlen(e.text);
                if (std::strncmp(p, e.text, n) == 0) {
                    found = &e;
                    p += n;
                    break;
                }
            }
            if (!found)
                return fail(ARITH_SYNTAX);
            op = found->code;
        }

        // context: after x++ an operator is binary; after an operator, + - ++ -- are prefix forms
        if (last == TOK_POST_INC || last == TOK_POST_DEC)
            last = TOK_NUM;
        else if (prec(last) != 20) {
            switch (op) {
            case TOK_ADD: op = TOK_UPLUS; break;
            case TOK_SUB: op = TOK_UMINUS; break;
            case TOK_POST_INC: op = TOK_PRE_INC; break;
            case TOK_POST_DEC: op = TOK_PRE_DEC; break;
            default: break;
            }
        }

        int pr = prec(op);
        // Prefix operators and '(' still await their operand, so nothing can be applied yet.
        // Postfix forms are pushed too, and are applied once a weaker operator or a ')' arrives.
        // TOK_RPAREN has level 20 and must be kept out of this branch.
        if ((pr == 0 || pr > 15) && op != TOK_RPAREN) {
            if ((err = ev.push_op(op)))
                return fail(err);
            last = op;
            continue;
        }
        // This refuses "1 + * 2" at the '*', "()" at the ')' and "1 +" at the end of the text.
        if (prec(last) != 20)  // a binary operator or ')' needs an operand before it
            return fail(ARITH_SYNTAX);

        if (op == TOK_RPAREN) {
            // Applies the operators pushed since the matching '(' and then drops it. Finding the
            // bottom one with a real ')' means one too many, as in "1)"; finding another one with
            // the virtual ')' means that one was left open, as in "(1".
            for (;;) {
                if (ev.top_op() == TOK_LPAREN) {
                    // a real ')' must not reach the bottom '(', the virtual one must
                    if ((ev.op_count() == 1) != virtual_close)
                        return fail(ARITH_SYNTAX);
                    ev.pop_op();
                    break;
                }
                if ((err = ev.apply()))
                    return fail(err);
            }
            if (virtual_close)
                break;
            last = TOK_NUM;  // an operator right after ')' is binary
            continue;
        }
        while (ev.op_count() > 1) {
            unsigned char top = ev.top_op();
            int tp = prec(top);
            bool colon_on_colon = op == TOK_COLON && top == TOK_COLON;
            // Equal levels are applied left to right, so 10-3-2 is 5. Assignments, '**' and the
            // conditional wait instead and group from the right: 2**3**2 is 2**9, or 512. Signs
            // bind tighter than '**', so -2**2 is 4.
            if (tp < pr || (tp == pr && (pr == 2 || pr == 15 || (pr == 4 && !colon_on_colon))))
                break;
            if (colon_on_colon) {
                // "a ? b ? c : d : e": the inner conditional is complete, close it first
                if ((err = ev.apply()))
                    return fail(err);
                // Applying the ':' has left its pair on the operand stack, and only a '?' can
                // consume it.
                if (ev.op_count() <= 1 || ev.top_op() != TOK_CONDITIONAL)
                    return fail(ARITH_SYNTAX);
            }
            if ((err = ev.apply()))
                return fail(err);
        }
        if ((err = ev.push_op(op)))
            return fail(err);
        last = op;
    }

    // Exactly one plain value may remain. "2 (3)" leaves two operands and "1 : 2" leaves a pair,
    // and both are refused here.
    if (ev.op_count() != 0 || ev.num_count() != 1 || ev.nums()[0].is_pair)
        return fail(ARITH_SYNTAX);
    long result;
    // An expression that is just a name has had no operator applied, so its variable is read here.
    err = operand_value(&ev.nums()[0], &result);
    if (err)
        return fail(err);
    *error_out = ARITH_OK;
    return result;
}

long arith_expand(const char *text)
{
    int error;
    long value;
    {
        // The inner block ends the hold before the switch, so errors are raised after it is
        // released.
        interrupt_hold_scope hold;
        value = arith_eval(text, &error);
    }
    // The failing calls unwind instead of returning, so no case runs on into the next.
    // ARITH_SYNTAX goes to the default, which shows the whole text.
    switch (error) {
    case ARITH_OK: return value;
    case ARITH_RECURSION: shell_fail("expression recursion loop detected");
    case ARITH_NEGATIVE_EXPONENT: shell_fail("exponent less than 0");
    case ARITH_DIVIDE_BY_ZERO: shell_fail("divide by zero");
    default: syntax_fail(text);
    }
}
