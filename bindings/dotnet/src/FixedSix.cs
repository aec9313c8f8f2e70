using System;
using System.Globalization;
using System.Numerics;

namespace QuorXmlLogger
{
    /// <summary>The library's number texts: C's "%f" (six decimals, exact, ties to even), and
    /// reading them back to the nearest double.</summary>
    internal static class FixedSix
    {
        /// <summary>"%f" of value, digit for digit as C prints it.</summary>
        internal static string Format(double value)
        {
            if (double.IsNaN(value))
                return "nan";
            if (double.IsInfinity(value))
                return value > 0 ? "inf" : "-inf";
            long bits = BitConverter.DoubleToInt64Bits(value);
            int exponent = (int)((bits >> 52) & 0x7FF);
            long mantissa = bits & 0xFFFFFFFFFFFFFL;
            if (exponent == 0)
                exponent = 1;
            else
                mantissa |= 1L << 52;
            exponent -= 1075;  // value = mantissa * 2^exponent
            BigInteger scaled;
            if (exponent >= 0)
            {
                scaled = (new BigInteger(mantissa) << exponent) * 1000000;
            }
            else
            {
                BigInteger denominator = BigInteger.One << -exponent, remainder;
                scaled = BigInteger.DivRem(new BigInteger(mantissa) * 1000000, denominator, out remainder);
                int half = (remainder << 1).CompareTo(denominator);
                if (half > 0 || (half == 0 && !scaled.IsEven))
                    scaled += 1;
            }
            string digits = scaled.ToString(CultureInfo.InvariantCulture).PadLeft(7, '0');
            return (bits < 0 ? "-" : "") + digits.Substring(0, digits.Length - 6) + "." + digits.Substring(digits.Length - 6);
        }

        /// <summary>A text as the library's %f writes it (-?, an integer part of at most nine
        /// digits without leading zeros, six decimals): its value, which prints back to the
        /// same text. False for any other text.</summary>
        internal static bool TryParseCanonical(string text, out double value)
        {
            value = 0;
            int length = text.Length, i = 0;
            bool negative = length > 0 && text[0] == '-';
            if (negative)
                i = 1;
            int point = length - 7;
            if (point <= i || point - i > 9 || text[point] != '.' || (text[i] == '0' && point - i > 1))
                return false;
            long digits = 0;
            for (int k = i; k < length; k++)
            {
                if (k == point)
                    continue;
                int d = text[k] - '0';
                if ((uint)d > 9)
                    return false;
                digits = digits * 10 + d;
            }
            // Both exact, so the one rounding of the division is the nearest double to the text;
            // below 2^33 a double's spacing is under 1e-6, so it prints back to the same text.
            value = digits / 1e6;
            if (negative)
                value = -value;
            return true;
        }

        /// <summary>Any other text: a decimal number (spaces around it allowed), inf, infinity
        /// or nan in any case with a sign; NaN for a text that is not a number.</summary>
        internal static double Parse(string text)
        {
            string t = text.Trim(' ', '\t', '\n', '\r', '\f', '\v');
            string word = t.TrimStart('+', '-').ToLowerInvariant();
            bool negative = t.StartsWith("-", StringComparison.Ordinal);
            if (t.Length - word.Length <= 1)
            {
                if (word == "inf" || word == "infinity")
                    return negative ? double.NegativeInfinity : double.PositiveInfinity;
                if (word == "nan")
                    return double.NaN;
            }
            double value;
            if (t.Length == 0 || t.IndexOf(',') >= 0
                || !double.TryParse(t, NumberStyles.Float, CultureInfo.InvariantCulture, out value))
                return double.NaN;
            return value == 0 && negative ? -0.0 : value;  // .NET Framework's parse loses the sign of -0
        }
    }
}
