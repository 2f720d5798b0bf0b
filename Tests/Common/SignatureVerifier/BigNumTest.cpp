// The verifier's 512-bit Montgomery arithmetic against GMP.
#include "Common/Signature/BigNumMontgomery.h"
#include "Common/Signature/SignatureVerifierSteps.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Owns one GMP integer for the length of a scope. Copying is deleted because a copied mpz_t would
// share its limbs, and both destructors would then clear them.
class Mpz {
public:
    Mpz() { mpz_init(value_); }
    ~Mpz() { mpz_clear(value_); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_ptr get() { return value_; }

private:
    mpz_t value_;
};

// Byte 0 is the least significant on both sides: mpz_import gets word order -1 with one-byte
// words.
void ToMpz(const BigNum& number, mpz_ptr out)
{
    BYTE bytes[64];
    number.toBytes(bytes);
    mpz_import(out, 64, -1, 1, -1, 0, bytes);
}

BigNum FromMpz(mpz_ptr value)
{
    // The buffer must start zeroed, because mpz_export writes just the bytes the value needs: none
    // for 0, one for 255. The value must also stay below 2^512, or the export would run past 64
    // bytes.
    BYTE bytes[64] = {};
    size_t count = 0;
    mpz_export(bytes, &count, -1, 1, -1, 0, value);
    return BigNum::fromBytes(bytes, 64);
}

class BigNumTest : public ::testing::Test {
protected:
    // Both sides take the modulus from the same bytes, so a mismatch points at the arithmetic and
    // not at differing moduli.
    BigNumTest() : field_(BigNum::fromBytes(SignModulus, 64)) { mpz_import(p_.get(), 64, -1, 1, -1, 0, SignModulus); }

    BigNum random512()
    {
        BYTE bytes[64];
        for (auto& byte : bytes) byte = BYTE(random_());
        return BigNum::fromBytes(bytes, 64);
    }
    // Values that sit at the edges of the digit and modulus arithmetic.
    std::vector<BigNum> edgeValues()
    {
        Mpz value;
        std::vector<BigNum> values = {BigNum(), BigNum::fromWord(1), BigNum::fromWord(0xFFFF)};
        mpz_sub_ui(value.get(), p_.get(), 1);
        values.push_back(FromMpz(value.get()));
        mpz_set(value.get(), p_.get());
        values.push_back(FromMpz(value.get()));
        mpz_set_ui(value.get(), 0);
        for (int bit = 0; bit < 512; ++bit) mpz_setbit(value.get(), bit);
        values.push_back(FromMpz(value.get()));  // 2^512 - 1, above p
        return values;
    }

    BigNumMontgomery field_;
    Mpz p_;
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random_{5};
};

TEST_F(BigNumTest, ProductsMatchGmp)
{
    // Six edge values and 40 random ones make 46 left operands, each multiplied by six picks from
    // the same list: 276 products. Operands may be at or above p, so the conversion has to cope
    // with unreduced input.
    std::vector<BigNum> values = edgeValues();
    for (int i = 0; i < 40; ++i) values.push_back(random512());
    Mpz a, b, expected, actual;
    for (const BigNum& x : values) {
        for (int j = 0; j < 6; ++j) {
            const BigNum& y = values[(random_() % values.size())];
            const BigNum product =
                field_.fromMontgomery(field_.multiply(field_.toMontgomery(x), field_.toMontgomery(y)));
            ToMpz(x, a.get());
            ToMpz(y, b.get());
            mpz_mul(expected.get(), a.get(), b.get());
            mpz_mod(expected.get(), expected.get(), p_.get());
            ToMpz(product, actual.get());
            ASSERT_EQ(mpz_cmp(actual.get(), expected.get()), 0);
        }
    }
}

TEST_F(BigNumTest, SimultaneousPowerMatchesGmp)
{
    Mpz g, y, gy, s, e, left, right, actual;
    for (int round = 0; round < 12; ++round) {
        // Early rounds force special cases: base 1 in round 0, base 0 in round 1, a zero second
        // exponent in round 2 and a first exponent of 2^144 - 1 in round 3. Later rounds are
        // random.
        const BigNum base1 = round == 0 ? BigNum::fromWord(1) : random512();
        const BigNum base2 = round == 1 ? BigNum() : random512();
        ToMpz(base1, g.get());
        ToMpz(base2, y.get());
        // simultaneousPower takes the product of the two bases as an argument, so it is worked out
        // here with GMP, reduced mod p.
        mpz_mul(gy.get(), g.get(), y.get());
        mpz_mod(gy.get(), gy.get(), p_.get());

        BYTE exponent1[18], exponent2[9];
        for (auto& byte : exponent1) byte = BYTE(random_());
        for (auto& byte : exponent2) byte = BYTE(random_());
        if (round == 2) std::fill(std::begin(exponent2), std::end(exponent2), 0);
        if (round == 3) std::fill(std::begin(exponent1), std::end(exponent1), 0xFF);
        mpz_import(s.get(), sizeof exponent1, -1, 1, -1, 0, exponent1);
        mpz_import(e.get(), sizeof exponent2, -1, 1, -1, 0, exponent2);

        const BigNum result = field_.simultaneousPower(base1, base2, FromMpz(gy.get()), exponent1, sizeof exponent1,
                                                       exponent2, sizeof exponent2);
        mpz_powm(left.get(), g.get(), s.get(), p_.get());
        mpz_powm(right.get(), y.get(), e.get(), p_.get());
        mpz_mul(left.get(), left.get(), right.get());
        mpz_mod(left.get(), left.get(), p_.get());
        ToMpz(result, actual.get());
        ASSERT_EQ(mpz_cmp(actual.get(), left.get()), 0) << "round " << round;
    }
}

}  // namespace
