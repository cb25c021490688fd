@echo off
for %%v in (a b) do echo %%v>%%v.OUT
for %%v in (x y) do echo %%v>>LOG.TXT
for %%v in (1 2) do echo %%v >LAST.TXT
for %%f in (*.OUT) do type %%f >>ALL.TXT
