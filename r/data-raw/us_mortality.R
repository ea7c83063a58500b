# Makes data/us_mortality.rda from the rates bundled with the examples. Run from r/:
#   Rscript data-raw/us_mortality.R
us_mortality <- read.csv("../examples/data/us-population-mortality.csv", stringsAsFactors = FALSE)
us_mortality$year <- as.integer(us_mortality$year)
us_mortality$age <- as.integer(us_mortality$age)
save(us_mortality, file = "data/us_mortality.rda", compress = "xz")
