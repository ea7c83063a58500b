#!/usr/bin/python3
"""Prints the constants of src/elementary/tables.h (the block between its two
"generated" markers). Exact arithmetic only: decimal at 160 digits for ln and exp, then
fractions for every rounding to binary, so the output does not depend on the host's libm.

    /usr/bin/python3 tools/elementary_tables.py > /tmp/tables.inc
"""
import decimal
import struct
from fractions import Fraction

decimal.getcontext().prec = 160
D = decimal.Decimal
LN2 = D(2).ln()


def frac(d):
    return Fraction(d)  # exact value of the 160-digit decimal


def rn(x):
    """x rounded to the nearest double (ties to even): int / int is correctly rounded."""
    return float(x)


def dd(x):
    hi = rn(x)
    return hi, rn(x - Fraction(hi))


def round_bits(x, bits):
    """x rounded to a double of at most `bits` significant bits."""
    s = 0
    while abs(x) * Fraction(2) ** s >= 2 ** bits:
        s -= 1
    while abs(x) * Fraction(2) ** s < 2 ** (bits - 1):
        s += 1
    return rn(Fraction(round(x * Fraction(2) ** s)) / Fraction(2) ** s)


def bits_of(v):
    return struct.unpack('<Q', struct.pack('<d', v))[0]


def from_bits(u):
    return struct.unpack('<d', struct.pack('<Q', u))[0]


def h(v):
    return v.hex() if v != 0.0 else '0x0p+0'


def pairs(name, rows, per_line=2):
    out = [f'constexpr double {name}[{len(rows)}][2] = {{']
    for k in range(0, len(rows), per_line):
        out.append('    ' + ' '.join(f'{{{h(a)}, {h(b)}}},' for a, b in rows[k:k + per_line]))
    out.append('};')
    return out


def ints(name, ctype, values, per_line=10):
    out = [f'constexpr {ctype} {name}[{len(values)}] = {{']
    for k in range(0, len(values), per_line):
        out.append('    ' + ' '.join(f'{v},' for v in values[k:k + per_line]))
    out.append('};')
    return out


lines = []
ln2 = frac(LN2)

# Exp: x = (2^18 M + 2^12 i + 2^6 j + l) ln2/2^18 + r.
lines.append(f'constexpr double kInvLn2N = {h(rn(2 ** 18 / ln2))};  // 2^18/ln 2')
L = ln2 / 2 ** 18
# Three parts of 24 bits (kd l1, kd l2 and kd l3 are exact for |kd| < 2^29), l1 truncated so
# that it lies below L (x - kd l1 is then exact also for kd = 1), and the rest.
parts, rest = [], L
for _ in range(3):
    s = 0
    while rest * 2 ** s < 2 ** 23:
        s += 1
    parts.append(rn(Fraction(int(rest * 2 ** s), 2 ** s)))
    rest -= Fraction(parts[-1])
parts.append(rn(rest))
assert L - Fraction(parts[0]) > L * Fraction(1, 2 ** 40)
assert abs(L - sum(Fraction(v) for v in parts)) < L * Fraction(1, 2 ** 124)
lines.append('// ln 2/2^18 = kLn2N1 + kLn2N2 + kLn2N3 + kLn2N4 within 2^-124 relative, the first three')
lines.append('// of 24 bits (kLn2N1 below ln 2/2^18)')
lines.append(f'constexpr double kLn2N1 = {h(parts[0])}, kLn2N2 = {h(parts[1])},')
lines.append(f'                 kLn2N3 = {h(parts[2])}, kLn2N4 = {h(parts[3])};')
lines.append('// 1/3!, 1/4!, 1/5!')
lines.append(f'constexpr double kExpC3 = {h(rn(Fraction(1, 6)))}, kExpC4 = {h(rn(Fraction(1, 24)))},')
lines.append(f'                 kExpC5 = {h(rn(Fraction(1, 120)))};')
lines.append('// 2^(i/64), 2^(j/4096) - 1 and 2^(l/2^18) - 1, double-double')
lines += pairs('kExp2I', [dd(frac((D(i) / 64 * LN2).exp())) for i in range(64)])
lines += pairs('kExp2J', [dd(frac((D(j) / 4096 * LN2).exp()) - 1) for j in range(64)])
lines += pairs('kExp2L', [dd(frac((D(j) / 2 ** 18 * LN2).exp()) - 1) for j in range(64)])

# Log: m c1 (1 + r1), then (1 + r1) c2 = 1 + r2. The intervals of m are 2^45 apart in the bit
# pattern, from kLogOff; the one around 1 (index 80) keeps c1 = 1.
OFF = 0x3fe5f00000000000
lines.append(f'constexpr std::uint64_t kLogOff = 0x{OFF:016x};  // m in [{from_bits(OFF)!r}, '
             f'{2 * from_bits(OFF)!r})')
c1s, t1s, r1max = [], [], Fraction(0)
r1lo, r1hi = Fraction(0), Fraction(0)
for i in range(128):
    a = Fraction(from_bits(OFF + i * 2 ** 45))
    b = Fraction(from_bits(OFF + (i + 1) * 2 ** 45))
    c1 = 2 ** 16 if i == 80 else round(Fraction(2 ** 17) / (a + b))
    c1s.append(c1)
    c = Fraction(c1, 2 ** 16)
    r1lo = min(r1lo, a * c - 1)
    r1hi = max(r1hi, b * c - 1)
    t1s.append((0.0, 0.0) if i == 80 else dd(-frac(D(c1).ln() - 16 * LN2)))
assert from_bits(OFF + 80 * 2 ** 45) < 1.0 < from_bits(OFF + 81 * 2 ** 45)
assert max(c1s) < 2 ** 17
jlo, jhi = round(r1lo * 2 ** 13), round(r1hi * 2 ** 13)
assert -32 <= jlo and jhi <= 32, (jlo, jhi)
lines.append('// c1 = kLogC1/2^16 and -log c1 for each interval of m; c2 = kLogC2/2^20 and -log c2 for')
lines.append('// j = round(2^13 r1) + 32')
lines += ints('kLogC1', 'std::uint32_t', c1s)
lines += pairs('kLogT1', t1s)
c2s, t2s, r2max = [], [], Fraction(0)
for j in range(-32, 33):
    c2 = round(Fraction(2 ** 20) / (1 + Fraction(j, 2 ** 13)))
    c2s.append(c2)
    c = Fraction(c2, 2 ** 20)
    lo = max(Fraction(2 * j - 1, 2 ** 14), r1lo)
    hi = min(Fraction(2 * j + 1, 2 ** 14), r1hi)
    r2max = max(r2max, abs((1 + lo) * c - 1), abs((1 + hi) * c - 1))
    t2s.append((0.0, 0.0) if j == 0 else dd(-frac(D(c2).ln() - 20 * LN2)))
assert c2s[32] == 2 ** 20
lines += ints('kLogC2', 'std::uint32_t', c2s)
lines += pairs('kLogT2', t2s)
c3 = dd(Fraction(1, 3))
lines.append('// 1/3 (double-double), 1/5, 1/6, 1/7')
lines.append(f'constexpr DD kLogC3 = {{{h(c3[0])}, {h(c3[1])}}};')
lines.append(f'constexpr double kLogC5 = {h(rn(Fraction(1, 5)))}, kLogC6 = {h(rn(Fraction(1, 6)))},')
lines.append(f'                 kLogC7 = {h(rn(Fraction(1, 7)))};')
g1 = round_bits(ln2, 42)
g2 = round_bits(ln2 - Fraction(g1), 42)
g3 = rn(ln2 - Fraction(g1) - Fraction(g2))
assert abs(ln2 - Fraction(g1) - Fraction(g2) - Fraction(g3)) < Fraction(2) ** -137
lines.append('// ln 2 = kLn2A + kLn2B + kLn2C within 2^-137, kLn2A and kLn2B of 42 bits')
lines.append(f'constexpr double kLn2A = {h(g1)}, kLn2B = {h(g2)},')
lines.append(f'                 kLn2C = {h(g3)};')

# The accurate phase: ln 2 truncated to 384 fraction bits.
lines.append('// ln 2 truncated to 384 bits, for the accurate phase')
n = int(ln2 * 2 ** 384)
limbs = [(n >> (64 * (5 - k))) & (2 ** 64 - 1) for k in range(6)]
lines.append('constexpr std::uint64_t kLn2Fix[6] = {' +
             ', '.join(f'0x{v:016x}' for v in limbs[:3]) + ',')
lines.append('                                      ' +
             ', '.join(f'0x{v:016x}' for v in limbs[3:]) + '};')

print('\n'.join(lines))
import math, sys
print(f'// |r1| <= 2^{math.log2(max(-r1lo, r1hi)):.3f}, |r2| <= 2^{math.log2(r2max):.3f}, '
      f'j in [{jlo}, {jhi}]', file=sys.stderr)
