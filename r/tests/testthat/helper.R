# What the tests share: the peer's fits (tests/fit/data of the tree, R's WH 2.0 on the bundled US
# 2014 male rates), the bundled rates as pseudo counts as the peer took them, and bit-for-bit
# comparison.

peer_dir <- test_path("peer")

# The peer's summary of a case (a list) and its fits: by age (a data frame) or, for a grid,
# matrices of ages by years of deaths, exposure, y_hat, std_y_hat and edf.
peer <- function(case) {
  summary <- read.csv(file.path(peer_dir, "peer-wh-us-summary.csv"), stringsAsFactors = FALSE)
  summary <- as.list(summary[summary$case == case, ])
  fits <- read.csv(file.path(peer_dir, "peer-wh-us-fits.csv"))
  fits <- fits[fits$case == case, ]
  if (startsWith(case, "1d")) {
    rownames(fits) <- fits$age
    return(list(summary = summary, fits = fits))
  }
  grids <- lapply(c(deaths = "deaths", exposure = "exposure", y_hat = "y_hat",
                    std_y_hat = "std_y_hat", edf = "edf"),
                  function(column) tapply(fits[[column]], fits[c("age", "year")], identity))
  list(summary = summary, fits = grids)
}

numbers <- function(text) as.numeric(strsplit(as.character(text), " ")[[1L]])

# The bundled rates as pseudo counts: E = round(1e5*e^(-age/40)), D = round(E*q), matrices of
# ages by years.
us_counts <- function(sex = "male", years = 2014, ages = 0:100) {
  us <- us_mortality[us_mortality$sex == sex & us_mortality$year %in% years &
                       us_mortality$age %in% ages, ]
  q <- tapply(us$q, us[c("age", "year")], identity)
  exposure <- round(1e5 * exp(-as.numeric(rownames(q)) / 40)) * (q * 0 + 1)
  list(deaths = round(exposure * q), exposure = exposure)
}

relative <- function(a, b) max(abs(as.vector(a) - as.vector(b)) / abs(as.vector(b)))

expect_same_bits <- function(a, b) {
  expect_true(identical(as.vector(unname(a)), as.vector(unname(b)), num.eq = FALSE))
}

# Doubles from their bits as 16 hexadecimal digits (the batteries' and the fixtures' form).
bits_double <- function(hex) {
  bytes <- as.raw(strtoi(substring(rep(hex, each = 8L), seq(15L, 1L, -2L), seq(16L, 2L, -2L)), 16L))
  readBin(bytes, "double", n = length(hex), size = 8L, endian = "little")
}
